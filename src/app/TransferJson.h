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
// The first record with `id` in `transfers`, compact; empty when there is none.
QString find(const Transfers& transfers, const QString& id);

} // namespace TransferJson
