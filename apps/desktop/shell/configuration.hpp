#pragma once
// The client's built-in configuration: identity and version, the one window
// "main", the content security policy of the embedded documents (from the
// build's base addresses), the plugin settings (the game-link scheme, the
// self-update key) and, through the permission table and the asset table,
// the rest of what the window shell is started with. Built once per process
// by build_embedded_context; read-only afterwards, so any thread may read it.

#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "shell/asset_table.hpp"
#include "shell/content_policy.hpp"
#include "shell/permissions.hpp"

namespace velmarix::desktop {

struct Rgba {
  int red, green, blue, alpha;
};

struct WindowSettings {
  std::string label = "main";
  std::string title = "Velmarix";
  double width = 1180, height = 760;
  double min_width = 940, min_height = 600;
  Rgba background{22, 17, 13, 255};  // #16110D
  bool resizable = true;
};

struct EmbeddedContext {
  app::AppConfig app;
  std::string package_name = "Velmarix";
  std::string description = "Velmarix desktop client";
  WindowSettings window;
  ContentPolicy policy;
  nlohmann::json plugins;
  const AssetTable* assets = nullptr;
  const PermissionTable* permissions = nullptr;
};

// The context for the given base addresses; build_embedded_context() uses
// the addresses the client was built for.
EmbeddedContext embedded_context(std::string api_url, std::string web_url, std::string content_url,
                                 const AssetTable* assets);
EmbeddedContext build_embedded_context();

}  // namespace velmarix::desktop
