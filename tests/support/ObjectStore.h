#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The bucket scripts/ceph-env made (VELLOQ_TEST_S3_*, VELLOQ_SERVER_S3_*), spoken to with
// curl --aws-sigv4 as any S3 client would, under a prefix of this object's own.
class ObjectStore
{
public:
    ObjectStore();

    // Empty when the bucket is there; else the sentence a test skips with.
    static QString unavailable();
    // What a server needs to keep its blobs under this prefix.
    QStringList serverArguments() const;
    // Every object under the prefix.
    QStringList list() const;
    QByteArray get(const QString& key) const;
    // The objects in order, one after the other.
    QByteArray concatenated(const QStringList& keys) const;

private:
    QByteArray curl(const QString& pathAndQuery) const;

    QString endpoint;
    QString bucket;
    QString region;
    QString prefix; // ends in "/"
};
