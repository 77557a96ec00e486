#pragma once

#include "platform/Banner.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class CancelToken;
class Clock;
class QWidget;

// The three-second "Link copied" banner at the top right of the screen under the
// pointer. It never takes focus or clicks; a new notice replaces the shown one and
// restarts its three seconds. Main thread only.
class CopyNotice : public QObject, public Banner
{
    Q_OBJECT
public:
    static constexpr int width = 310;
    static constexpr int height = 70;
    static constexpr int margin = 16;
    static constexpr std::chrono::milliseconds duration{3000};
    static constexpr char success[] = "checkmark.circle.fill";

    // `clock` drives the dismissal and must outlive the notice.
    explicit CopyNotice(Clock& clock, QObject* parent = nullptr);
    CopyNotice();
    ~CopyNotice() override;

    void show(const QString& title, const QString& message, const QString& symbol) override;

    // The floating window, made once and reused by every notice.
    QWidget* panel() const;

    // What assistive technologies are told for a notice.
    static QString announcement(const QString& title, const QString& message);

private:
    static QCoro::Task<> dismissAfter(QPointer<CopyNotice> self, std::shared_ptr<CancelToken> token,
                                      Clock& clock);

    Clock& m_clock;
    std::unique_ptr<QWidget> m_panel;
    std::shared_ptr<CancelToken> m_dismissal;
};
