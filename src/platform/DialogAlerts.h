#pragma once

#include "Alerts.h"

// A QMessageBox titled "Velloq" (object name "alert"), raised and activated (a tray
// application has no window of its own that could bring it forward), blocking nothing.
class DialogAlerts : public Alerts
{
public:
    void show(const QString& informativeText) override;
};
