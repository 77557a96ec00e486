#pragma once

#include "Error.h"
#include "Share.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The error of both service clients and of the client's own checks. What the
// user sees is exactly errorDescription.
class APIError : public Error
{
public:
    APIError(std::optional<QString> errorDescription, std::optional<int> status = std::nullopt,
             std::optional<Share> share = std::nullopt, std::optional<QByteArray> payload = std::nullopt);

    QString description() const override;

    std::optional<QString> errorDescription;
    std::optional<int> status;
    std::optional<Share> share;
    std::optional<QByteArray> payload;
};
