#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The "Copy Share Link" entry of the Linux file managers: Nautilus and Caja scripts, a
// Nemo action, a Dolphin service menu, a Thunar custom action and a PCManFM(-Qt) action,
// each running `velloq share --file-manager` with the selection. Installed per user at
// launch; only files Velloq made are ever rewritten, and Thunar's shared action file
// gets our action merged in by its unique id, the others' left as they are. Where a
// package installed the same action for the same program system-wide, the per-user copy
// is not written (and an earlier one of ours is removed), so the entry shows once.
namespace FileManagerActions {

inline constexpr char label[] = "Copy Share Link";
// Marks the files we made, so that a user's own file of the same name is left alone.
inline constexpr char marker[] = "X-Velloq-Installed";
inline constexpr char thunarId[] = "velloq-copy-share-link";

struct Target
{
    QString path;
    QByteArray contents;
    bool executable = false;
    // Where a package installs it under a system data folder; empty: per user only.
    QString installedName = {};
};

// Every file but Thunar's, with the contents it should have for `executable`.
QList<Target> targets(const QString& executable);

// Thunar's uca.xml with our action added or replaced; the rest of `existing` is kept
// byte for byte. Empty `existing` gives a new file. Nothing when `existing` is not
// an action file we can read.
std::optional<QByteArray> mergeThunar(const QByteArray& existing, const QString& executable);
QString thunarPath();

// Writes what is missing or out of date. The problems (a foreign file in our place,
// a write that failed) come back as sentences; nothing is written twice.
QStringList install(const QString& executable);

// A command line's word for a desktop-entry Exec key (quoted as that format asks).
QString execWord(const QString& word);

} // namespace FileManagerActions
