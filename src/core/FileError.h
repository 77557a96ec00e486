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

private:
    QString m_path;
};
