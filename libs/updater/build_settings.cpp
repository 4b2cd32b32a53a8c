/*
 * Derives this build's updater settings from compile-time constants and the service's web address.
 */
#include "updater/build_settings.hpp"

#include "base/build_environment.hpp"

namespace velmarix::updater {

std::optional<std::string> update_endpoint(const std::string& web_url) {
  // An address that is empty or holds only ASCII white space gives no endpoint.
  // build_updater_settings then stores an empty string, which ClientUpdater treats as
  // unconfigured.
  if (web_url.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  return web_url + "/releases/client/stable/latest.json";
}

UpdaterSettings build_updater_settings(const std::string& web_url) {
  UpdaterSettings s;
  s.current_version = std::string(base::kClientVersion);
  s.endpoint = update_endpoint(web_url).value_or(std::string());
  s.plugins = {{"updater", {{"pubkey", std::string(base::kUpdaterPublicKey)}}}};
  s.local_build = base::kServiceEnvironment == "local";
  return s;
}

}  // namespace velmarix::updater
