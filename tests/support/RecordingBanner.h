#pragma once

#include "platform/Banner.h"

#include <QList>

// Records the notices, for tests.
class RecordingBanner : public Banner
{
public:
    struct Notice
    {
        QString title;
        QString message;
        QString symbol;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    QList<Notice> shown;

    void show(const QString& title, const QString& message, const QString& symbol) override
    {
        shown.append({title, message, symbol});
    }
};
