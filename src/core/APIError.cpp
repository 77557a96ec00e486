/*
 * Carries a failure's optional parts unchanged and answers an empty sentence, not a substitute
 * text, when errorDescription is absent.
 */
#include "APIError.h"

APIError::APIError(std::optional<QString> errorDescription, std::optional<int> status,
                   std::optional<Share> share, std::optional<QByteArray> payload)
    : errorDescription(std::move(errorDescription)), status(status), share(std::move(share)),
      payload(std::move(payload))
{}

QString APIError::description() const
{
    return errorDescription.value_or(QString());
}
