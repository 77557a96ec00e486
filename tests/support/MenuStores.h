#pragma once

#include "core/Contact.h"
#include "core/Exchange.h"
#include "core/Transfer.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "services/Updates.h"
#include "stores/Account.h"
#include "stores/Transfers.h"
#include "support/OpenAccount.h"
#include "support/OpenTransfers.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>

// The stores the status menu reads, in memory and seeded directly: no service, no keyring.
struct MenuStores
{
    QTemporaryDir dir;
    MemoryPasteboard pasteboard;
    MemoryCredentialStore credentials;
    RecordingAlerts alerts;
    RecordingBanner banner;
    RecordingNotificationCenter notifications;
    RecordingWorkspace workspace;
    Updates updates;
    std::unique_ptr<OpenTransfers> transfers;
    std::unique_ptr<OpenAccount> account;

    MenuStores()
        : transfers(std::make_unique<OpenTransfers>(dir.filePath(QStringLiteral("Transfers.json")),
                                                    pasteboard, credentials, alerts, banner)),
          account(std::make_unique<OpenAccount>(dir.filePath(QStringLiteral("Account.json")), credentials,
                                                notifications, banner, workspace))
    {}

    // An upload of /home/user/<name>, `offset` of `size` bytes sent.
    static Transfer transfer(const QString& id, const QString& name, bool pinned = false, qint64 size = 1000,
                             qint64 offset = 1000)
    {
        Transfer t;
        t.id = id;
        t.url = QUrl(QStringLiteral("https://share.velloq.app/s/") + id);
        t.source = QUrl::fromLocalFile(QStringLiteral("/home/user/") + name);
        // A closed loopback port: a cancel reported to it fails at once.
        t.server = QUrl(QStringLiteral("http://127.0.0.1:9"));
        t.size = size;
        t.offset = offset;
        t.modified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        t.status = offset >= size ? QStringLiteral("ready") : QStringLiteral("uploading");
        if (pinned)
            t.pinned = true;
        return t;
    }

    static Exchange exchange(const QString& contact, bool sent, const std::optional<QString>& text,
                             const QList<QUrl>& files = {}, std::optional<bool> delivered = std::nullopt,
                             qint64 secondsAgo = 7200)
    {
        Exchange e;
        e.id = QUuid::createUuid();
        e.contact = contact;
        e.sent = sent;
        e.date = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
        e.kind = files.isEmpty() ? QStringLiteral("pasteboard") : QStringLiteral("files");
        e.summary = files.isEmpty() ? QStringLiteral("text") : QStringLiteral("%1 files").arg(files.size());
        e.text = text;
        e.files = files;
        if (sent && delivered.has_value()) {
            e.messageId = QStringLiteral("m-") + e.id.toString(QUuid::WithoutBraces);
            if (*delivered)
                e.delivered = true;
        }
        return e;
    }
};
