#pragma once
// The updater settings of this build: its version, the update manifest's
// address on the service's web host, and the key updates must be signed with.

#include <optional>
#include <string>

#include "updater/client_updater.hpp"

namespace velmarix::updater {

// The update manifest's address on the service's web host (`web_url`, without
// a trailing "/"), or none when that address is blank.
std::optional<std::string> update_endpoint(const std::string& web_url);

// `web_url`: the service's web address without a trailing "/".
UpdaterSettings build_updater_settings(const std::string& web_url);

}  // namespace velmarix::updater
