#pragma once

#include <QString>

// The short floating notice ("Link copied"). `symbol` names the kind of notice:
// "checkmark.circle.fill" for success, anything else for a problem.
class Banner
{
public:
    virtual ~Banner() = default;

    virtual void show(const QString& title, const QString& message, const QString& symbol) = 0;
};
