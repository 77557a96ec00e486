#pragma once

#include <QString>

// True for a URL host that names this machine's loopback interface: "localhost", an
// IPv4 address in 127.0.0.0/8, ::1, or an IPv4-mapped IPv6 form of one. Hosts as
// QUrl::host() gives them (no brackets, canonical address forms); a name that only
// looks like an address ("127.0.0.1.example.org") is not one.
bool isLoopbackHost(const QString& host);
