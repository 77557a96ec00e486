#pragma once

// What the build was configured with. Defined in one generated source file, so that a new
// version or service origin recompiles that file and relinks, nothing else.
namespace BuildInfo {

// The project's version, "1.2.3".
extern const char version[];
// The service origin used when VELLOQ_SERVER is not set.
extern const char defaultServer[];
// The update feed and its Ed25519 key (base64) of a portable build; empty in packaged builds.
extern const char updateFeed[];
extern const char updateKey[];

} // namespace BuildInfo
