#pragma once

#include <QObject>
#include <QString>

// Shift+Ctrl+L for the whole desktop, taken only while Velloq asks for it, and the
// keyboard work that has the active file manager copy its selection. Main thread only.
class HotKey : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Begins following the active window and listening for the key. False, with the
    // reason in `why`, when this session offers neither (Wayland, no X server).
    virtual bool start(QString* why) = 0;
    // Stops following and releases the key; safe when start never ran or failed.
    virtual void stop() = 0;

    // Whether the active window belongs to a file manager; its desktop window does not count.
    virtual bool isFileManagerActive() = 0;

    // Takes the key from the whole desktop: 0, or the windowing system's error code
    // (10 when another application holds the combination). Nothing when already taken.
    virtual int grab() = 0;
    virtual void release() = 0;
    virtual bool isGrabbed() const = 0;

    // Whether any key is still down: the shortcut's own, or a modifier that would turn
    // a synthesised Ctrl+C into another command.
    virtual bool keysHeld() = 0;
    // Presses and releases Ctrl+C in the focused window, lifting any modifier still held
    // first; false when this session cannot synthesise keys.
    virtual bool sendCopy() = 0;

signals:
    // Another window became the active one (or the same one again).
    void activeWindowChanged();
    // The key was pressed while grabbed.
    void pressed();
};
