#pragma once

#include "core/Error.h"

// An answer longer than the caller allowed; the transfer was stopped at the limit.
class BodyTooLarge : public Error
{
public:
    explicit BodyTooLarge(qint64 limit)
        : Error(QStringLiteral("The server sent more than the %1 bytes expected.").arg(limit)), limit(limit)
    {}

    qint64 limit;
};
