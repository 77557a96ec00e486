// `velloq share`: hands a file to the running app over the session bus, or shares it
// in this process when no app runs, and follows the upload on standard error.

#include "app/CommandLine.h"
#include "app/CommandSupport.h"
#include "app/ShareInProcess.h"
#include "app/ShareOptions.h"
#include "app/ShareOutput.h"
#include "app/ShareThroughApp.h"

#include <QFileInfo>

namespace {

// Refuses here what the store would refuse in the file manager's words, and before an
// app is started for it.
std::optional<QString> notShareable(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("\u201c%1\u201d does not exist.").arg(file);
    if (info.isDir())
        return QStringLiteral("\u201c%1\u201d is a folder: share a file.").arg(file);
    if (info.exists() && !info.isFile())
        return QStringLiteral("\u201c%1\u201d is not a regular file.").arg(file);
    return std::nullopt;
}

int share(const QStringList& arguments)
{
    ShareOptions options;
    if (const std::optional<int> status = ShareOptions::parse(arguments, options))
        return *status;
    if (options.fileManager)
        return ShareThroughApp::fromFileManager(options);
    if (options.selection)
        return ShareThroughApp::fromSelection();
    if (!options.files.isEmpty()) {
        if (const std::optional<QString> problem = notShareable(options.files.first()))
            return ShareOutput::fail(*problem);
    }

    // One process keeps the history: while the app runs, it does the work. A new share
    // with a display starts it, since only a running app keeps the link on the clipboard.
    if (CommandSupport::appIsRunning())
        return ShareThroughApp::run(options);
    if (!options.files.isEmpty() && !options.wait && CommandSupport::hasDisplay() &&
        ShareThroughApp::startApp())
        return ShareThroughApp::run(options);
    return ShareInProcess::run(options);
}

const CommandLine::Registration registration({
    QStringLiteral("share"),
    ShareOptions::synopsis(),
    CommandLine::Needs::Core,
    share,
});

} // namespace
