#pragma once

#include <QString>

// The modal alert of interactive failures: "Velloq" and the failure's description.
class Alerts
{
public:
    virtual ~Alerts() = default;

    // Shows the alert in front of everything and returns at once, while it is open: nothing
    // that waits for an answer (a bus call, a drop) waits for the user to close it.
    virtual void show(const QString& informativeText) = 0;
};
