#include "Refusal.h"

#include "api/JsonRequests.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace velloq::server {

namespace {

using Reason = Refusal::Reason;

struct Entry
{
    Reason reason;
    int status;
    const char* sentence; // "{}" stands for the detail
    std::int64_t retryAfter = 0;
};

// clang-format off
constexpr Entry table[] = {
    {Reason::TooLarge, 413, "The request is too large."},
    {Reason::NotJsonObject, 400, "The request body is not a JSON object."},
    {Reason::NotSignedIn, 401, "Your session has ended. Sign in again."},
    {Reason::NoWriteToken, 401, "This request needs the share's write token."},
    {Reason::Busy, 503, "The server is busy. Try again in a moment."},

    {Reason::InvalidEmail, 400, "Enter a valid e-mail address."},
    {Reason::MissingCode, 400, "Enter the code from the e-mail."},
    {Reason::WrongCode, 400, "The code is not correct."},
    {Reason::CodeExpired, 400, "The code has expired or was tried too often. Request a new code."},
    {Reason::LockedOut, 429, "Too many wrong codes were entered for this address. Try again in {}."},
    {Reason::TooManyCodes, 429, "Too many sign-in codes were requested. Try again in a few minutes."},
    {Reason::TooManySignIns, 429, "Too many sign-in attempts. Try again in a few minutes."},
    {Reason::NoMail, 503, "This server cannot send e-mail. Ask its administrator to set up mail."},
    {Reason::MailWaiting, 503, "Too many sign-in e-mails are waiting to be sent. Try again in a minute.", 60},

    {Reason::ContactIsSelf, 400, "You cannot add yourself as a contact."},
    {Reason::MessageMissing, 404, "The message could not be found."},
    {Reason::InvalidRecipient, 400, "The recipient’s address is missing or invalid."},
    {Reason::InvalidKind, 400, "The kind of content is missing or unknown."},
    {Reason::InvalidParts, 400, "The parts of the content are missing or invalid."},
    {Reason::MessageTooLarge, 413, "The content exceeds the server’s size limit."},
    {Reason::NotAContact, 403, "You can only send to contacts who have added you back."},
    {Reason::NotSenderOfContent, 403, "Only the sender can upload this message’s content."},
    {Reason::NotRecipient, 403, "Only the recipient can download this message."},
    {Reason::NotSenderToCancel, 403, "Only the sender can cancel this message."},
    {Reason::NotReady, 409, "The message is not complete yet."},
    {Reason::NotReceived, 409, "The message was not received yet."},
    {Reason::AlreadyReceived, 409, "The message was already received."},
    {Reason::InvalidWait, 400, "The wait is not a number of seconds."},

    {Reason::ShareMissing, 404, "The share could not be found."},
    {Reason::InvalidFileName, 400, "The file name is missing or not allowed."},
    {Reason::InvalidFileSize, 400, "The file size is missing or invalid."},
    {Reason::FileTooLarge, 413, "The file exceeds the server’s size limit."},
    {Reason::TooManyShares, 429, "Too many files were shared from your address in the last hour. Try again later."},
    {Reason::InvalidExpiry, 400, "Send the expiry as a date such as 2026-01-31T12:00:00Z, or null for none."},
    {Reason::ExpiryPassed, 400, "The expiry date has already passed."},
    {Reason::InvalidDownloadLimit, 400, "Send the download limit as a number from 1, or null for none."},
    {Reason::ExpiryTooLate, 400, "This server keeps shared files for at most {} days: choose an earlier expiry."},
    {Reason::AliasNotAName, 400, "Send a name, or null to remove it."},
    {Reason::InvalidAlias, 400, "{}"},
    {Reason::AliasTaken, 409, "This name is already taken."},

    {Reason::UploadGone, 404, "The {} could not be found."},
    {Reason::UploadChanged, 409, "The upload state changed."},
    {Reason::UploadBusy, 503, "Another request is still sending to this {}. Try again in a moment.", 1},
    {Reason::NotMultipart, 400, "A chunk is sent as multipart/form-data."},
    {Reason::ChunkMalformed, 400, "The chunk is malformed."},
    {Reason::ChunkUnreadable, 400, "{}"},
    {Reason::ChunkFieldsMissing, 400, "A chunk needs the fields \"offset\" and \"chunk\"."},
    {Reason::ChunkBeforeOffset, 400, "The field \"offset\" must come before the field \"chunk\"."},
    {Reason::InvalidOffset, 400, "The chunk offset is invalid."},
    {Reason::ChunkEmpty, 400, "The chunk is empty."},
    {Reason::ChunkTooLarge, 413, "The chunk is larger than the server accepts."},
    {Reason::ChunkDoesNotFit, 400, "The chunk does not fit the {}."},
    {Reason::ChunkNotStored, 500, "The server could not store the chunk."},
};
// clang-format on
static_assert(std::size(table) == static_cast<std::size_t>(Reason::ChunkNotStored) + 1,
              "every reason has its entry");

const Entry& entry(Reason reason)
{
    auto found =
        std::find_if(std::begin(table), std::end(table), [&](const Entry& e) { return e.reason == reason; });
    if (found == std::end(table))
        throw std::logic_error("a refusal without its entry");
    return *found;
}

std::string filledIn(std::string sentence, const std::string& detail)
{
    if (auto slot = sentence.find("{}"); slot != std::string::npos)
        sentence.replace(slot, 2, detail);
    return sentence;
}

} // namespace

Refusal::Refusal(Reason reason, std::string detail, std::optional<std::int64_t> retryAfter)
    : reason_(reason), sentence_(filledIn(entry(reason).sentence, detail)), retryAfter_(retryAfter)
{
    if (!retryAfter_ && entry(reason).retryAfter > 0)
        retryAfter_ = entry(reason).retryAfter;
}

int Refusal::status() const
{
    return entry(reason_).status;
}

Response Refusal::answer() const
{
    auto response = JsonRequests::answer(status(), {{"error", sentence_}});
    if (retryAfter_)
        response.headers.emplace_back("Retry-After", std::to_string(*retryAfter_));
    return response;
}

} // namespace velloq::server
