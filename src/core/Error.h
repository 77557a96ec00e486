#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every failure the application reports. Failures travel as exceptions
// through co_await and are caught where they are shown; description() is the
// sentence the user sees.
class Error : public std::exception
{
public:
    explicit Error(QString description = {}) : m_description(std::move(description)) {}

    virtual QString description() const { return m_description; }

    const char* what() const noexcept override
    {
        m_what = description().toUtf8();
        return m_what.constData();
    }

private:
    QString m_description;
    mutable QByteArray m_what;
};
