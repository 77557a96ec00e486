#include "support/ObjectStore.h"

#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

ObjectStore::ObjectStore()
    : endpoint(qEnvironmentVariable("VELLOQ_TEST_S3_ENDPOINT")),
      bucket(qEnvironmentVariable("VELLOQ_TEST_S3_BUCKET")),
      region(qEnvironmentVariable("VELLOQ_TEST_S3_REGION", "us-east-1")),
      prefix("t" + QUuid::createUuid().toString(QUuid::Id128).left(12) + "/")
{}

QString ObjectStore::unavailable()
{
    if (qEnvironmentVariableIsEmpty("VELLOQ_TEST_S3_ENDPOINT"))
        return "No object store: run under scripts/ceph-env, which starts a one-node Ceph cluster where "
               "Ceph is installed (scripts/install-deps)";
    return {};
}

QStringList ObjectStore::serverArguments() const
{
    return {"--blob-store",  "s3://" + bucket + "/" + prefix.chopped(1),
            "--s3-endpoint", endpoint,
            "--s3-region",   region};
}

QByteArray ObjectStore::curl(const QString& pathAndQuery) const
{
    QProcess process;
    process.start("curl",
                  {"-sf", "--aws-sigv4", "aws:amz:" + region + ":s3", "--user",
                   qEnvironmentVariable("VELLOQ_SERVER_S3_ACCESS_KEY") + ":" +
                       qEnvironmentVariable("VELLOQ_SERVER_S3_SECRET_KEY"),
                   "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", endpoint + "/" + bucket + pathAndQuery});
    process.waitForFinished(60000);
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

QStringList ObjectStore::list() const
{
    const auto xml = QString::fromUtf8(
        curl("?list-type=2&prefix=" + QString::fromLatin1(QUrl::toPercentEncoding(prefix))));
    QStringList keys;
    static const QRegularExpression key("<Key>([^<]*)</Key>");
    for (auto it = key.globalMatch(xml); it.hasNext();)
        keys << it.next().captured(1);
    return keys;
}

QByteArray ObjectStore::get(const QString& key) const
{
    return curl("/" + key);
}

QByteArray ObjectStore::concatenated(const QStringList& keys) const
{
    QByteArray bytes;
    for (const auto& key : keys)
        bytes += get(key);
    return bytes;
}
