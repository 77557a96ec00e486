#include "app/FinderService.h"

#include "app/AccountService.h"
#include "app/ServiceFile.h"
#include "app/SessionService.h"
#include "core/Log.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/DialogAlerts.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/LogBanner.h"
#include "platform/TrayItem.h"
#include "stores/Account.h"
#include "stores/Transfers.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QStandardPaths>

FinderService::FinderService(SessionService* session, QObject* parent) : QObject(parent), session(session)
{
    m_account = std::make_unique<AccountService>(dataFile(QStringLiteral("Account.json")));
    QPointer<FinderService> self(this);
    session->onReopen = [self] {
        if (self)
            self->applicationShouldHandleReopen();
    };
    session->onShareFiles = [self](const QStringList& paths) {
        return self ? self->shareFiles(paths) : QStringLiteral("Velloq is quitting.");
    };
}

FinderService::~FinderService()
{
    session->onReopen = nullptr;
    session->onShareFiles = nullptr;
}

QString FinderService::dataFile(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Velloq/") + name;
}

void FinderService::applicationDidFinishLaunching()
{
    // The activation file stands in for the Services registration: `velloq share` and
    // the file-manager actions find the running app, or start it, through the bus.
    QString error;
    if (!ServiceFile::install(QCoreApplication::applicationFilePath(), &error))
        qCWarning(lcApp, "Cannot write the D-Bus service file: %s", qPrintable(error));

    // No main menu: Qt's text fields carry the standard edit shortcuts themselves.
    installTransferMenu();

    // The command line reaches the account here; then the account starts, last.
    if (!m_account->publish())
        qCWarning(lcApp, "Cannot publish the account on the session bus");
    m_account->account().start();
}

void FinderService::installTransferMenu()
{
    transferMenu = std::make_unique<QMenu>();
    QAction* quit = transferMenu->addAction(QStringLiteral("Quit Velloq"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    tray = TrayItem::create();
    tray->setToolTip(QStringLiteral("Velloq"));
    if (!tray->isAvailable())
        qCWarning(lcApp, "No system tray in this session; the icon appears when one starts");
    tray->install(transferMenu.get());
    qCInfo(lcApp, "Status item installed");
}

void FinderService::applicationWillTerminate()
{
    qCInfo(lcApp, "Application will terminate");
    m_account->account().stop();
}

void FinderService::applicationShouldHandleReopen()
{
    qCInfo(lcApp, "Reopen requested (no settings window yet)");
}

QString FinderService::shareFiles(const QStringList& paths)
{
    qCInfo(lcFinder, "Finder service invoked with %lld file(s)", qlonglong(paths.size()));
    return QStringLiteral("Velloq cannot share files yet.");
}
