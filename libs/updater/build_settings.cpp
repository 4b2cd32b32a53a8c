#include "updater/build_settings.hpp"

#include "base/build_environment.hpp"

namespace velmarix::updater {

UpdaterSettings build_updater_settings(const std::string& web_url) {
  UpdaterSettings s;
  s.current_version = std::string(base::kClientVersion);
  s.endpoint = web_url.empty() ? std::string() : web_url + "/releases/client/stable/latest.json";
  s.plugins = {{"updater", {{"pubkey", std::string(base::kUpdaterPublicKey)}}}};
  s.local_build = base::kServiceEnvironment == "local";
  return s;
}

}  // namespace velmarix::updater
