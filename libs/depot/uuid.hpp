#pragma once
// Random UUIDs in the system's id form: lowercase hexadecimal with hyphens,
// 36 characters. Safe to call from any thread.

#include <string>

namespace velmarix::depot {

// Version 7: the current Unix time in milliseconds in the first 48 bits, then
// random bits, so that ids made later sort after ids made earlier (to the
// millisecond).
std::string new_uuid_v7();

}  // namespace velmarix::depot
