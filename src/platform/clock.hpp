#pragma once
// Local wall-clock time as text, and random identifiers.
#include <chrono>
#include <string>

namespace orvex::platform {

// RFC 3339 with the local offset ("+00:00" at UTC, never "Z"); a fraction of 3, 6 or 9
// digits only when the sub-second part is not zero.
std::string rfc3339_local(std::chrono::system_clock::time_point when);
inline std::string now_rfc3339() { return rfc3339_local(std::chrono::system_clock::now()); }

// A random version-4 UUID: 36 lower-case characters, hyphenated 8-4-4-4-12.
std::string uuid_v4();

}  // namespace orvex::platform
