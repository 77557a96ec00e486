#pragma once

#include "IsoDate.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Field readers for the records' JSON. Each returns false when the value is
// present but unusable, so one bad field refuses the whole document.
namespace StrictJson {

inline std::optional<QJsonObject> parseObject(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

inline bool readString(const QJsonValue& value, QString& out)
{
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

inline bool readBool(const QJsonValue& value, bool& out)
{
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

inline bool readInteger(const QJsonValue& value, qint64& out)
{
    if (!value.isDouble())
        return false;
    // toInteger() falls back to its default for fractions and out-of-range
    // numbers; two different defaults tell that apart from a real value.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return false;
    out = a;
    return true;
}

inline bool readDate(const QJsonValue& value, QDateTime& out)
{
    if (!value.isString())
        return false;
    const auto date = IsoDate::parse(value.toString());
    if (!date)
        return false;
    out = *date;
    return true;
}

// Only absolute URLs: a relative one would resolve against whatever asked.
inline bool readUrl(const QJsonValue& value, QUrl& out)
{
    if (!value.isString())
        return false;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    out = url;
    return true;
}

// A nested record with a static fromJson(const QJsonObject&).
template <typename T> bool readRecord(const QJsonValue& value, T& out)
{
    if (!value.isObject())
        return false;
    auto record = T::fromJson(value.toObject());
    if (!record)
        return false;
    out = std::move(*record);
    return true;
}

template <typename T, typename Reader>
bool readList(const QJsonValue& value, QList<T>& out, Reader readElement)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    QList<T> list;
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        T item{};
        if (!readElement(element, item))
            return false;
        list.append(std::move(item));
    }
    out = std::move(list);
    return true;
}

template <typename T, typename Reader>
bool required(const QJsonObject& object, QLatin1String key, T& out, Reader read)
{
    return read(object.value(key), out);
}

// Absent and null both mean "not there"; any other value must read.
template <typename T, typename Reader>
bool optional(const QJsonObject& object, QLatin1String key, std::optional<T>& out, Reader read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    T parsed{};
    if (!read(value, parsed))
        return false;
    out = std::move(parsed);
    return true;
}

} // namespace StrictJson
