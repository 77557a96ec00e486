#pragma once

#include "Error.h"

// A file-system failure, described by the system's own message.
class FileError : public Error
{
public:
    explicit FileError(QString message, QString path = {})
        : Error(std::move(message)), m_path(std::move(path))
    {}

    QString path() const { return m_path; }

    // "“report.pdf” could not be read: No such file or directory": the name the
    // user knows, then the system's reason.
    static FileError reading(const QString& reason, const QString& path)
    {
        return FileError(QStringLiteral("\u201c%1\u201d could not be read: %2").arg(nameOf(path), reason),
                         path);
    }
    static FileError saving(const QString& reason, const QString& path)
    {
        return FileError(QStringLiteral("\u201c%1\u201d could not be saved: %2").arg(nameOf(path), reason),
                         path);
    }

private:
    static QString nameOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

    QString m_path;
};
