#include "Log.h"

Q_LOGGING_CATEGORY(lcFinder, "app.velloq.Velloq.Finder")
Q_LOGGING_CATEGORY(lcFinderShortcut, "app.velloq.Velloq.FinderShortcut")
Q_LOGGING_CATEGORY(lcAccount, "app.velloq.Velloq.Account")
Q_LOGGING_CATEGORY(lcUpdates, "app.velloq.Velloq.Updates")
Q_LOGGING_CATEGORY(lcApp, "app.velloq.Velloq.App")
