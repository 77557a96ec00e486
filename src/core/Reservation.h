#pragma once

#include <QByteArray>
#include <QString>

// The body of a reservation request: the file's name and length.
struct Reservation
{
    QString name;
    qint64 size = 0;

    QByteArray encode() const;
};
