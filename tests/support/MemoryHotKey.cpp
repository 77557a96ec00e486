#include "MemoryHotKey.h"

void MemoryHotKey::activate(bool fileManager)
{
    fileManagerActive = fileManager;
    if (started)
        emit activeWindowChanged();
}

void MemoryHotKey::press()
{
    if (started && grabbed)
        emit pressed();
}

bool MemoryHotKey::start(QString* why)
{
    if (!refusal.isEmpty()) {
        if (why)
            *why = refusal;
        return false;
    }
    started = true;
    return true;
}

void MemoryHotKey::stop()
{
    grabbed = false;
    started = false;
}

int MemoryHotKey::grab()
{
    if (grabbed)
        return 0;
    ++grabs;
    grabbed = grabAnswer == 0;
    return grabAnswer;
}

bool MemoryHotKey::keysHeld()
{
    if (whileHeld)
        whileHeld();
    if (heldPolls <= 0)
        return false;
    --heldPolls;
    return true;
}

bool MemoryHotKey::sendCopy()
{
    if (!canSynthesise)
        return false;
    ++copies;
    heldAtCopy = heldPolls;
    if (onCopy)
        onCopy();
    return true;
}
