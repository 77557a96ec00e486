#include "support/ScratchDatabase.h"

#include <QProcess>
#include <QUrl>
#include <QUuid>

ScratchDatabase::ScratchDatabase()
    : server(qEnvironmentVariable("VELLOQ_TEST_POSTGRES")),
      name("velloq_" + QUuid::createUuid().toString(QUuid::Id128).left(12))
{
    if (server.isEmpty() || QProcess::execute("psql", {"-q", server, "-c", "CREATE DATABASE " + name}) != 0)
        return;
    QUrl url(server);
    url.setPath("/" + name);
    own = url.toString();
}

ScratchDatabase::~ScratchDatabase()
{
    if (!own.isEmpty())
        QProcess::execute("psql", {"-q", server, "-c", "DROP DATABASE IF EXISTS " + name});
}

QString ScratchDatabase::unavailable()
{
    if (qEnvironmentVariableIsEmpty("VELLOQ_TEST_POSTGRES"))
        return "VELLOQ_TEST_POSTGRES is not set (run inside scripts/test-env)";
    return {};
}
