#pragma once

#include "Banner.h"

// Writes notices to the log; stands in until the floating window takes over.
class LogBanner : public Banner
{
public:
    void show(const QString& title, const QString& message, const QString& symbol) override;
};
