#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class ShareProgress;
struct ShareOptions;

// What `velloq share` prints, the same whether the running app or this process shares:
// the link or the record on standard output, failures on standard error in the words of
// someone who typed a command.
namespace ShareOutput {

// "velloq: MESSAGE" on standard error, the store's sentences in the command line's words;
// gives the exit status 1.
int fail(const QString& message);

// The file is shared all the same: the link is printed, and the status says the expiry (or
// download limit, `what`) is missing.
void limitNotSet(const QString& what, const QString& reason);

// Why a finished upload cannot be cancelled, and what to run instead.
QString alreadyFinished(const QString& id);

// The record of a JSON answer; none for an empty one.
std::optional<QJsonObject> decode(const QString& json);
bool isFinished(const std::optional<QJsonObject>& transfer);

void printJson(const QJsonObject& transfer);
// The link as soon as it is copied; with --json the record comes once the command is done.
void printLink(const QJsonObject& transfer, const ShareOptions& options);
// A finished upload's answer, printed; gives 0.
int printFinished(const QJsonObject& transfer, const ShareOptions& options);

// Runs an event loop until `progress` saw the upload end.
void waitUntilFinished(ShareProgress& progress);
// Prints the outcome once the upload ended and gives the exit status. `latest` is the
// record as it is now, when known: it may have gained its hash since.
int conclude(ShareProgress& progress, const ShareOptions& options,
             const std::optional<QJsonObject>& latest = {});

} // namespace ShareOutput
