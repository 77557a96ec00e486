#pragma once

#include <QString>

// The modal alert of interactive failures: "Velloq" and the failure's description.
class Alerts
{
public:
    virtual ~Alerts() = default;

    // Shows the alert in front of everything and returns when the user closed it.
    virtual void show(const QString& informativeText) = 0;
};
