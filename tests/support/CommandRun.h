#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// How one run of the `velloq` command line ended.
struct CommandRun
{
    // -1 when it crashed or did not end within a minute.
    int code = -1;
    QString out;
    QString err;
};

// Runs `velloq` (VELLOQ_BIN) to its end with `input` on standard input. The caller's event
// loop keeps running meanwhile, so a fake service or an in-process account in the test
// still answers.
CommandRun velloq(const QStringList& arguments, const QProcessEnvironment& environment,
                  const QByteArray& input = {});
