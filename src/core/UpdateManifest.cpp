#include "core/UpdateManifest.h"

#include <QRegularExpression>

std::optional<UpdateManifest> UpdateManifest::parse(const QByteArray& bytes)
{
    // One pattern for the whole text: no alternative spellings, so one manifest has one
    // byte form and a signature says exactly one thing.
    static const QRegularExpression canonical(
        QStringLiteral("\\Avelloq-update 1\\n"
                       "version ((?:0|[1-9][0-9]{0,8})(?:\\.(?:0|[1-9][0-9]{0,8})){0,3})\\n"
                       "size ([1-9][0-9]{0,15})\\n"
                       "sha256 ([0-9a-f]{64})\\n\\z"));
    // Latin-1 keeps every byte as one character: nothing is lost or merged by decoding.
    const auto match = canonical.match(QString::fromLatin1(bytes));
    if (!match.hasMatch())
        return std::nullopt;
    UpdateManifest manifest;
    manifest.version = match.captured(1);
    bool ok = false;
    manifest.size = match.captured(2).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    manifest.sha256 = QByteArray::fromHex(match.captured(3).toLatin1());
    return manifest;
}

QByteArray UpdateManifest::encoded() const
{
    return "velloq-update 1\nversion " + version.toLatin1() + "\nsize " + QByteArray::number(size) +
           "\nsha256 " + sha256.toHex() + '\n';
}
