// Feeds arbitrary bytes to the account record decoders: they must refuse or
// accept without crashing, and what they accept must hold together.
#include "core/AccountState.h"
#include "core/CodeRequest.h"
#include "core/Contact.h"
#include "core/Inbox.h"
#include "core/Message.h"
#include "core/MessagePart.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The records that are also written must read back as themselves.
template <typename T> void roundTrip(const T& record)
{
    check(T::decode(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact)) == record);
}

void checkMessage(const Message& message)
{
    check(!message.createdAt || message.createdAt->isValid());
    for (const MessagePart& part : message.parts)
        roundTrip(part);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto contact = Contact::decode(bytes))
        roundTrip(*contact);
    if (const auto part = MessagePart::decode(bytes))
        roundTrip(*part);
    if (const auto message = Message::decode(bytes))
        checkMessage(*message);
    if (const auto inbox = Inbox::decode(bytes)) {
        for (const Message& message : inbox->messages)
            checkMessage(message);
        for (const Contact& contact : inbox->contacts)
            roundTrip(contact);
    }
    if (const auto state = AccountState::decode(bytes)) {
        for (const Contact& contact : state->contacts)
            roundTrip(contact);
    }
    (void)CodeRequest::decode(bytes);
    return 0;
}
