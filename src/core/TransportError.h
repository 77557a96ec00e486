#pragma once

#include "Error.h"

// No HTTP answer arrived: connection refused or reset, time-out, TLS failure,
// unknown host. Always worth retrying. The code is a QNetworkReply::NetworkError
// kept as int so this layer stays free of QtNetwork.
class TransportError : public Error
{
public:
    TransportError(int code, QString message) : Error(std::move(message)), m_code(code) {}

    int code() const { return m_code; }
    bool isRetryable() const { return true; }

private:
    int m_code;
};
