#pragma once

#include "Error.h"

// Thrown when the task's CancelToken was raised; callers treat it as the
// cancellation path, never as a failure to show.
class Cancelled : public Error
{
public:
    Cancelled() : Error(QStringLiteral("The operation was cancelled.")) {}
};
