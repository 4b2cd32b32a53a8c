#pragma once
// The updater settings of this build: its version, the update manifest's
// address on the service's web host, and the key updates must be signed with.

#include <string>

#include "updater/client_updater.hpp"

namespace velmarix::updater {

// `web_url`: the service's web address without a trailing "/".
UpdaterSettings build_updater_settings(const std::string& web_url);

}  // namespace velmarix::updater
