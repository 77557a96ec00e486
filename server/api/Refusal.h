#pragma once

#include "http/Response.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace velloq::server {

// Why the protocol turns a request down. Handlers and the guard throw it; the routes answer
// it with the status and sentence of its reason (Refusal.cpp holds the one table), as
// {"error": sentence}. Clients show the sentence, so each reason keeps its own words.
class Refusal : public std::exception
{
public:
    enum class Reason
    {
        // The request itself
        TooLarge,
        NotJsonObject,
        NotSignedIn,
        NoWriteToken,
        Busy,
        // Sign-in
        InvalidEmail,
        MissingCode,
        WrongCode,
        CodeExpired,
        LockedOut, // detail: "N minutes"
        TooManyCodes,
        TooManySignIns,
        NoMail,
        MailWaiting,
        // Contacts and messages
        ContactIsSelf,
        MessageMissing,
        InvalidRecipient,
        InvalidKind,
        InvalidParts,
        MessageTooLarge,
        NotAContact,
        NotSenderOfContent,
        NotRecipient,
        NotSenderToCancel,
        NotReady,
        NotReceived,
        AlreadyReceived,
        InvalidWait,
        // Shares
        ShareMissing,
        InvalidFileName,
        InvalidFileSize,
        FileTooLarge,
        TooManyShares,
        InvalidExpiry,
        ExpiryPassed,
        InvalidDownloadLimit,
        ExpiryTooLate, // detail: the most days
        AliasNotAName,
        InvalidAlias, // detail: what is wrong with the name
        AliasTaken,
        // Chunks (detail: "file" or "message" where the sentence names the upload)
        UploadGone,
        UploadChanged,
        UploadBusy,
        NotMultipart,
        ChunkMalformed,
        ChunkUnreadable, // detail: what the form parser found
        ChunkFieldsMissing,
        ChunkBeforeOffset,
        InvalidOffset,
        ChunkEmpty,
        ChunkTooLarge,
        ChunkDoesNotFit,
        ChunkNotStored, // the last
    };

    // `detail` fills in the sentence where its reason says so; `retryAfter` (seconds) is
    // sent as Retry-After, in place of the reason's own where it has one.
    explicit Refusal(Reason reason, std::string detail = {}, std::optional<std::int64_t> retryAfter = {});

    Reason reason() const { return reason_; }
    int status() const;
    const std::string& sentence() const { return sentence_; }
    Response answer() const;
    const char* what() const noexcept override { return sentence_.c_str(); }

private:
    Reason reason_;
    std::string sentence_;
    std::optional<std::int64_t> retryAfter_;
};

} // namespace velloq::server
