#pragma once
// What an update from one build to another downloads. Pure; any thread.

#include <cstdint>

#include "content/manifest.hpp"

namespace velmarix::downloads {

// The stored sizes of the latest build's chunks that the installed build
// does not have, compared by hash.
std::uint64_t update_download_bytes(const content::Manifest& installed, const content::Manifest& latest);

}  // namespace velmarix::downloads
