#pragma once

#include <QProcess>

#include <memory>

// A window manager for tests that follow the active window (Xvfb alone has none): starts
// openbox unless one already runs on the display, and stops only what it started.
class WindowManager
{
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // True once a window manager announces itself on the root window.
    bool start();

    static bool isRunning();

private:
    std::unique_ptr<QProcess> openbox;
};
