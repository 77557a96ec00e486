#pragma once

#include <QString>

// File names fitted to menu titles. Lengths count user-perceived characters (grapheme
// clusters), so an accented letter or an emoji is one.
namespace MenuName {

// Upload rows and the progress row.
constexpr int rowLimit = 40;
constexpr int progressLimit = 34;

// `name` unchanged when it has at most `limit` characters; otherwise exactly `limit`
// characters: its head, "…", and a tail that keeps the extension readable.
QString shortName(const QString& name, int limit);

// `text` as a menu shows it as it is: a single "&" would be read as a mnemonic marker.
QString literal(const QString& text);

// Characters (grapheme clusters) in `text`.
int characterCount(const QString& text);

// The extension after the last dot; empty for none, for a leading dot (".profile")
// and for a trailing one.
QString pathExtension(const QString& name);

} // namespace MenuName
