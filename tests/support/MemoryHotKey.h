#pragma once

#include "platform/HotKey.h"

#include <functional>

// An in-process HotKey for tests: the test sets which window is active, how grabbing
// answers, how long keys stay held and what the file manager does on Ctrl+C.
class MemoryHotKey : public HotKey
{
public:
    // Empty: start succeeds; otherwise start fails with this reason.
    QString refusal;
    bool fileManagerActive = false;
    // What grab answers: 0 grants the key, anything else is the error code.
    int grabAnswer = 0;
    // keysHeld answers true this many more times.
    int heldPolls = 0;
    // Runs at each keysHeld poll, as the user does things while keys are held.
    std::function<void()> whileHeld;
    bool canSynthesise = true;
    // The file manager's answer to Ctrl+C.
    std::function<void()> onCopy;

    bool started = false;
    int grabs = 0;
    int copies = 0;
    // keysHeld polls still outstanding when Ctrl+C went out.
    int heldAtCopy = -1;

    // Makes another window active, as a window manager does.
    void activate(bool fileManager);
    // The key as the user presses it; nothing when not grabbed.
    void press();

    bool start(QString* why) override;
    void stop() override;
    bool isFileManagerActive() override { return fileManagerActive; }
    int grab() override;
    void release() override { grabbed = false; }
    bool isGrabbed() const override { return grabbed; }
    bool keysHeld() override;
    bool sendCopy() override;

private:
    bool grabbed = false;
};
