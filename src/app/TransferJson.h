#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct Transfer;
class Transfers;

// A record as the command line and the bus see it: the history file's fields (never
// the token) and whether its upload runs now.
namespace TransferJson {

QJsonObject describe(const Transfer& transfer, bool active);
// What `share --json` and `history --json` print for a record: the history file's fields
// (never the token), with `modified` and `createdAt` as ISO 8601 UTC texts instead of
// the file's seconds since 2001.
QJsonObject forScripts(const Transfer& transfer);
QJsonObject forScripts(QJsonObject described);
// The fields of forScripts, for --help.
QString fieldsHelp();
// The first record with `id` in `transfers`, compact; empty when there is none.
QString find(const Transfers& transfers, const QString& id);

} // namespace TransferJson
