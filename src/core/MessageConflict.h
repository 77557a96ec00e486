#pragma once

#include "Error.h"
#include "Message.h"

// A refused chunk whose answer is the service's own copy of the message: the
// sender's idea of the upload state was wrong, and this is the real one.
// Deliberately not an APIError, so the sender can resynchronise instead of failing.
class MessageConflict : public Error
{
public:
    explicit MessageConflict(Message message)
        : Error(QStringLiteral("The upload was interrupted. Try again.")), message(std::move(message))
    {}

    Message message;
};
