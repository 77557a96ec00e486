#include "app/ShareOptions.h"

#include "app/CommandParser.h"
#include "app/TransferJson.h"
#include "core/ExpiryDuration.h"

namespace {

CommandParser& declare(CommandParser& parser)
{
    QCommandLineOption fileManager(QStringLiteral("file-manager"),
                                   QStringLiteral("Called by a file manager."));
    fileManager.setFlags(QCommandLineOption::HiddenFromHelp);
    return parser
        .option({QStringLiteral("wait"),
                 QStringLiteral("Stay until the upload is complete, showing its progress.")})
        .option({QStringLiteral("json"), QStringLiteral("Print the record as JSON instead of the link.")})
        .option({QStringLiteral("expire"),
                 QStringLiteral("Let the link expire DURATION from now, in hours or days (12h, 1d, 7d, "
                                "30d). Where the service cannot, the file is still shared and the exit "
                                "status is 1."),
                 QStringLiteral("DURATION")})
        .option({QStringLiteral("max-downloads"),
                 QStringLiteral("Let the link expire after N complete downloads. Where the service cannot, "
                                "the file is still shared and the exit status is 1."),
                 QStringLiteral("N")})
        .option({QStringLiteral("retry"),
                 QStringLiteral("Resume the interrupted upload ID (see velloq history)."),
                 QStringLiteral("ID")})
        .option({QStringLiteral("cancel"),
                 QStringLiteral("Stop the unfinished upload ID and withdraw it from the service."),
                 QStringLiteral("ID")})
        .option(
            {QStringLiteral("delete"),
             QStringLiteral("Revoke the link of upload ID on the service and remove it from the history."),
             QStringLiteral("ID")})
        .option({QStringLiteral("selection"), QStringLiteral("Share the file selected in the file manager.")})
        .option(fileManager);
}

std::optional<int> readExpiry(const CommandParser& parser, ShareOptions& options)
{
    if (!parser.isSet(QStringLiteral("expire")))
        return std::nullopt;
    options.expire = ExpiryDuration::parse(parser.value(QStringLiteral("expire")));
    if (options.expire)
        return std::nullopt;
    return parser.usageError(
        QStringLiteral("--expire takes hours or days, such as 12h, 1d, 7d or 30d (at most %1d), not "
                       "“%2”")
            .arg(std::chrono::duration_cast<std::chrono::days>(ExpiryDuration::longest).count())
            .arg(parser.value(QStringLiteral("expire"))));
}

// More than anyone downloads; the service takes any positive 64-bit number.
constexpr qint64 maxDownloadLimit = 1'000'000'000;

std::optional<int> readDownloadLimit(const CommandParser& parser, ShareOptions& options)
{
    if (!parser.isSet(QStringLiteral("max-downloads")))
        return std::nullopt;
    bool number = false;
    const QString text = parser.value(QStringLiteral("max-downloads"));
    const qint64 count = text.toLongLong(&number);
    // Digits only: toLongLong would take a sign or spaces.
    if (!number || count < 1 || count > maxDownloadLimit ||
        std::any_of(text.begin(), text.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
        return parser.usageError(QStringLiteral("--max-downloads takes a whole number from 1 to %1, not “%2”")
                                     .arg(maxDownloadLimit)
                                     .arg(text));
    options.maxDownloads = count;
    return std::nullopt;
}

// A file manager's call and --selection go their own ways; everything else does one thing.
std::optional<int> checkMode(const CommandParser& parser, const ShareOptions& options)
{
    const int modes = int(!options.retry.isEmpty()) + int(!options.cancel.isEmpty()) +
                      int(!options.remove.isEmpty()) + int(!options.files.isEmpty());
    if (modes == 0)
        return parser.usageError(QStringLiteral("give a FILE, --retry ID, --cancel ID or --delete ID"));
    if (modes > 1)
        return parser.usageError(
            QStringLiteral("give only one of FILE, --retry ID, --cancel ID and --delete ID"));
    if (options.files.size() > 1)
        return parser.usageError(QStringLiteral("one file at a time"));
    // An empty argument is a slip on the command line (an unset variable), not a file name.
    if (!options.files.isEmpty() && options.files.first().isEmpty())
        return parser.usageError(QStringLiteral("FILE is empty"));
    return std::nullopt;
}

} // namespace

QString ShareOptions::synopsis()
{
    return QStringLiteral("share [--wait] [--json] [--expire DURATION] [--max-downloads N] FILE | "
                          "--retry ID | --cancel ID | --delete ID | --selection");
}

std::optional<int> ShareOptions::parse(const QStringList& arguments, ShareOptions& options)
{
    CommandParser parser(
        synopsis(),
        QStringLiteral(
            "Shares FILE by link: prints the link at once and uploads in the background. The running\n"
            "Velloq does the work (it is started when there is a display); with --wait, or without a\n"
            "display, this command uploads and shows the progress on standard error.\n\n") +
            TransferJson::fieldsHelp());
    if (const std::optional<int> status = declare(parser).parse(arguments))
        return status;

    options.wait = parser.isSet(QStringLiteral("wait"));
    options.json = parser.isSet(QStringLiteral("json"));
    options.fileManager = parser.isSet(QStringLiteral("file-manager"));
    options.selection = parser.isSet(QStringLiteral("selection"));
    options.retry = parser.value(QStringLiteral("retry"));
    options.cancel = parser.value(QStringLiteral("cancel"));
    options.remove = parser.value(QStringLiteral("delete"));
    options.files = parser.positional();
    if (const std::optional<int> status = readExpiry(parser, options))
        return status;
    if (const std::optional<int> status = readDownloadLimit(parser, options))
        return status;
    for (const QString& name :
         {QStringLiteral("retry"), QStringLiteral("cancel"), QStringLiteral("delete")}) {
        if (parser.isSet(name) && parser.value(name).isEmpty())
            return parser.usageError(
                QStringLiteral("--%1 needs an upload id (see velloq history)").arg(name));
    }
    if ((options.expire || options.maxDownloads) &&
        (options.files.isEmpty() || options.selection || options.fileManager))
        return parser.usageError(QStringLiteral("%1 goes with a FILE to share")
                                     .arg(QLatin1String(options.expire ? "--expire" : "--max-downloads")));
    if (options.fileManager || options.selection)
        return std::nullopt;
    return checkMode(parser, options);
}
