#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>

class Account;
class Clock;
class QPainter;
class QPainterPath;
class QTimer;
class TrayItem;
class Transfers;

// Animates the tray icon: a still figure with a face while idle, a marching dashed
// outline while busy, and a short pop with a check mark when activity ends, after
// which it returns to idle by itself. Drawn on an 18 × 18 canvas (y up), as vectors,
// so the tray paints it crisply at its own size and pixel ratio. Main thread only.
class StatusIcon : public QObject
{
    Q_OBJECT
public:
    enum class Mode
    {
        idle,
        busy,
        done
    };
    Q_ENUM(Mode)

    // The done sequence: 0.5 s of motion, then the settled check mark, then idle.
    static constexpr double doneSeconds = 1.6;
    static constexpr double canvas = 18;

    // `button` (held weakly) shows the frames; `clock` times them and must outlive the icon.
    explicit StatusIcon(TrayItem* button, Clock& clock, QObject* parent = nullptr);
    explicit StatusIcon(TrayItem* button, QObject* parent = nullptr);
    ~StatusIcon() override;

    Mode mode() const { return m_mode; }
    bool isAnimating() const;
    // Milliseconds between frames while animating.
    int frameInterval() const;
    // Switches mode, restarting the clock, and draws the first frame at once.
    void start(Mode mode);
    // From now on shows the app's activity: busy while anything uploads or sends, done once,
    // when the last of them ends. Both stores must outlive the icon.
    void follow(Transfers& transfers, Account& account);
    // One animation frame.
    void tick();
    // The image of the frame shown now.
    const QIcon& current() const { return m_current; }
    // The theme name of the frame shown now (SymbolicFrames).
    const QString& currentName() const { return m_currentName; }

    // Busy outline's dash phase after `seconds`: the dashes march 6 points per second.
    static double dashPhase(double seconds);
    struct DoneFrame
    {
        double scale;
        // Zero once the dots are gone.
        double dotDiameter;
        // Distance of each dot's centre from the canvas centre along both axes.
        double dotOffset;
    };
    static DoneFrame doneFrame(double progress);

    // The figure: three stacked tiers and a tip, filled with the non-zero rule.
    static const QPainterPath& silhouette();
    // Drawing routines on the canvas; the painter's pen and brush colour is the ink.
    static void drawIdle(QPainter& painter);
    static void drawBusy(QPainter& painter, double phase);
    static void drawDone(QPainter& painter, double progress);
    // An icon that runs `draw` in `ink` on the canvas, scaled to whatever size it is painted.
    static QIcon image(std::function<void(QPainter&)> draw, const QColor& ink);

signals:
    void modeChanged(StatusIcon::Mode mode);

private:
    void showActivity(bool busy);
    void show(std::function<void(QPainter&)> draw, const QString& name);
    double elapsed() const;

    QPointer<TrayItem> m_button;
    Clock& m_clock;
    Mode m_mode = Mode::idle;
    QTimer* m_timer;
    qint64 m_started;
    QIcon m_current;
    QString m_currentName;
};
