#pragma once

#include "platform/Alerts.h"

#include <QStringList>

// Records the alerts instead of showing them, for tests; they close at once.
class RecordingAlerts : public Alerts
{
public:
    QStringList shown;

    void show(const QString& informativeText) override { shown.append(informativeText); }
};
