#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The service's record of one shared file; the answer to every share request.
// Decoding is strict: a missing required key, a wrong JSON type, a fractional
// or malformed date or a relative URL makes the whole answer undecodable.
// Unknown keys are ignored; JSON null counts as absent for optional keys.
struct Share
{
    struct Statistics
    {
        qint64 views = 0;
        qint64 downloads = 0;
        // UTC hour "yyyy-MM-ddTHH" -> [views, downloads] counted in that hour.
        std::optional<QMap<QString, QList<qint64>>> hourly;

        static std::optional<Statistics> fromJson(const QJsonObject& object);
        QJsonObject toJson() const;

        friend bool operator==(const Statistics&, const Statistics&) = default;
    };

    // The service's word that its owners may let links expire (PATCH with "expiresAt", and
    // "maxDownloads" for a number of downloads); older services send nothing. `maxSeconds`, when positive, is
    // how far ahead an expiry may lie, and then the service requires one.
    struct Expiry
    {
        std::optional<qint64> maxSeconds;

        static std::optional<Expiry> fromJson(const QJsonObject& object);
        QJsonObject toJson() const;
        // Whether an expiry `seconds` ahead (none: never) is within the cap.
        bool allows(std::optional<qint64> seconds) const;

        friend bool operator==(const Expiry&, const Expiry&) = default;
    };

    QString id;
    QUrl url;
    QString name;
    qint64 size = 0;
    qint64 offset = 0;
    qint64 chunkSize = 0;
    QString status;
    std::optional<QString> writeToken;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> uploadedAt;
    std::optional<Statistics> stats;
    std::optional<QString> alias;
    std::optional<QUrl> aliasUrl;
    std::optional<Expiry> expiry;
    // When the link stops working; only its owner's reads and changes of the limits carry it.
    std::optional<QDateTime> expiresAt;
    // How many complete downloads the link allows; carried like `expiresAt`.
    std::optional<qint64> maxDownloads;

    static std::optional<Share> decode(const QByteArray& json);
    static std::optional<Share> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    QByteArray encode() const;

    friend bool operator==(const Share&, const Share&) = default;
};
