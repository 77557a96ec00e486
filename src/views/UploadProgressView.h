#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;
struct Transfer;

// The first row of the status menu while something uploads: the newest running upload's
// name, a bar, "<percent> % · <offset> of <size>", its rate and time left once known (or
// that it waits for the server), " · <n> more" when others run, and a button that cancels
// the shown upload. Made once and reused by every rebuild.
class UploadProgressView : public QWidget
{
    Q_OBJECT
public:
    // Room for the rate and the time left after the byte counts.
    static constexpr int rowWidth = 320;
    static constexpr int rowHeight = 58;

    explicit UploadProgressView(QWidget* parent = nullptr);

    using QWidget::show;
    // Shows `transfer`, with `others` other uploads running, sending `bytesPerSecond`
    // (0: not known yet) or `stalled`.
    void show(const Transfer& transfer, int others, double bytesPerSecond = 0, bool stalled = false);
    // Calls onCancel with the shown upload; nothing when none was shown.
    void cancel();

    std::function<void(const QString& id)> onCancel;

    const std::optional<QString>& shown() const { return m_shown; }
    // "Uploading <name>" before the label cuts it to fit.
    QString nameText() const;
    QString detailText() const;
    // 0 to 1.
    double barValue() const;
    // What a screen reader and a text-only menu say for the row.
    QString summary() const;

    // "<percent> % · <offset> of <size>", " · <rate>/s · <time> left" or " · waiting for the
    // server…", and " · <others> more".
    static QString detail(qint64 offset, qint64 size, int others, double bytesPerSecond = 0,
                          bool stalled = false);

private:
    QLabel* m_name;
    QProgressBar* m_bar;
    QLabel* m_detail;
    QToolButton* m_stop;
    std::optional<QString> m_shown;
};
