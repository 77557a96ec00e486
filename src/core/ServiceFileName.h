#pragma once

#include <QString>

// The name a local file goes by on the service, for a share and for a send alike: its
// own name with each control character (a newline, a tab, …) replaced by "_", since
// link pages, downloads and the receiver's Downloads folder cannot show them. The local
// file keeps its name.
namespace ServiceFileName {

QString from(const QString& localName);

} // namespace ServiceFileName
