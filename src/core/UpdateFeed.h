#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

// The update feed of a portable build: a manifest (UpdateManifest) signed with the key
// built into the app, and where to fetch the artefact it describes, the program file
// itself. Only the manifest is trusted, and only once its signature holds.
//   {"manifest":"velloq-update 1\nversion 1.2.0\nsize 123\nsha256 <hex>\n",
//    "signature":"<base64 of the 64-byte Ed25519 signature over the manifest's bytes>",
//    "url":"https://…/velloq-1.2.0"}
struct UpdateFeed
{
    QByteArray manifest;  // the UTF-8 bytes of the JSON text, as signed
    QByteArray signature; // 64 bytes
    QUrl url;

    // Nothing when any field is missing or unusable. Keys not named are ignored.
    static std::optional<UpdateFeed> decode(const QByteArray& json);
};
