#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A stand-in application as a separate X client (tests/support/stand-in): one window of
// a chosen WM_CLASS class that reports the keys reaching it and, on Ctrl+C, copies its
// selection as Thunar does. Stopped when destroyed.
class StandInWindow
{
public:
    // `options` go to the program: --copy-delay MS, --own-clipboard.
    explicit StandInWindow(QString windowClass, QStringList options = {});
    ~StandInWindow();
    StandInWindow(const StandInWindow&) = delete;
    StandInWindow& operator=(const StandInWindow&) = delete;

    // True once its window is shown (and, with --own-clipboard, the clipboard is its own).
    bool start();
    QString windowId() const { return id; }

    // The paths the next Ctrl+C copies; with none it copies nothing.
    void select(const QStringList& paths);
    // Makes it the active window through the window manager; true once it is.
    bool activate();

    // What it reported so far: "key Ctrl+Shift+L", "copied 1", ...
    QStringList lines();
    bool waitForLine(const QString& line, int timeoutMs = 10000, int times = 1);
    void clearLines();

private:
    QString windowClass;
    QStringList options;
    QTemporaryDir folder;
    QProcess process;
    QString id;
    QByteArray output;
};
