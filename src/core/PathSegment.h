#pragma once

#include <QString>

// Percent-encodes a text as exactly one URL path segment: only RFC 3986
// unreserved characters stay; every other UTF-8 byte becomes %XX, and "." and
// ".." are fully encoded so no text can step to another path.
namespace PathSegment {

QString encode(const QString& text);

} // namespace PathSegment
