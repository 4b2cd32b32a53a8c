/*
 * Assembles the shell's start-up context: identity and version, plugin settings, the content
 * policy and pointers to the asset and permission tables. embedded_context takes the base
 * addresses as arguments, so a test can pass its own; build_embedded_context feeds it the
 * addresses compiled into the build.
 */
#include "shell/configuration.hpp"

#include "base/build_environment.hpp"
#include "desktop/build_addresses.hpp"

namespace velmarix::desktop {

EmbeddedContext embedded_context(std::string api_url, std::string web_url, std::string content_url,
                                 const AssetTable* assets) {
  EmbeddedContext ctx;
  ctx.app.identifier = "games.velmarix.client";
  ctx.app.product_name = "Velmarix";
  ctx.app.version = std::string(base::kClientVersion);
  ctx.plugins = nlohmann::json{
      {"deep-link", {{"desktop", {{"schemes", {"velmarix"}}}}}},
      {"updater",
       {{"dangerousInsecureTransportProtocol", false},
        {"pubkey", std::string(base::kUpdaterPublicKey)},
        {"requireSignedVersion", true},
        {"windows", {{"installMode", "passive"}}}}},
  };
  ctx.app.deep_link_schemes = {"velmarix"};
  // Computed before api_url and web_url are moved into ctx.app below, since after the moves they
  // no longer hold the addresses; content_url is used only here.
  ctx.policy = content_policy(api_url, web_url, content_url);
  // The updater's address and key come from the build's updater settings
  // over the web address, which set-up reads (updater/build_settings.hpp).
  ctx.app.api_base = std::move(api_url);
  ctx.app.web_base = std::move(web_url);
  ctx.assets = assets;
  // The table is a function-local static, so this pointer stays valid for the rest of the process.
  ctx.permissions = &permission_table();
  return ctx;
}

EmbeddedContext build_embedded_context() {
  return embedded_context(std::string(kBuildApiUrl), std::string(kBuildWebUrl), std::string(kBuildContentUrl),
                          &embedded_assets());
}

}  // namespace velmarix::desktop
