#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A refusal body from the service: one message meant for the user.
struct Failure
{
    QString error;

    static std::optional<Failure> decode(const QByteArray& json);
};
