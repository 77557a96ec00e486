#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What one run of `velloq share` was asked to do, read from its command line and checked
// before anything is shared.
struct ShareOptions
{
    bool wait = false;
    bool json = false;
    bool fileManager = false;
    bool selection = false;
    QString retry;
    QString cancel;
    QString remove; // --delete: revoke the link
    std::optional<std::chrono::seconds> expire;
    std::optional<qint64> maxDownloads;
    QStringList files;

    // The usage line, without "velloq".
    static QString synopsis();

    // Reads the arguments after "share" into `options`. Gives the exit status when the
    // command ends here: 0 after --help, 2 after a usage error (both printed).
    static std::optional<int> parse(const QStringList& arguments, ShareOptions& options);
};
