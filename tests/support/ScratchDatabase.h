#pragma once

#include <QString>

// A database of its own on the PostgreSQL server of scripts/test-env (VELLOQ_TEST_POSTGRES),
// dropped with this object.
class ScratchDatabase
{
public:
    ScratchDatabase();
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    // Empty when there is a server; else the sentence a test skips with.
    static QString unavailable();
    // postgresql://… of the new database; empty when it could not be made.
    QString url() const { return own; }

private:
    QString server;
    QString name;
    QString own;
};
