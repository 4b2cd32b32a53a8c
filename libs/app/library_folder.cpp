#include "app/library_folder.hpp"

#include <nlohmann/json.hpp>

#include "content/location.hpp"
#include "downloads/manager.hpp"

namespace velmarix::app {

std::string display_path(const std::filesystem::path& path) {
  // The JSON writer's replacing error handler turns every invalid UTF-8
  // sequence into U+FFFD.
  std::string quoted = nlohmann::json(path.native()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

std::expected<std::optional<std::string>, ui::UiError> choose_library_folder_task(AppHandle& app, Client& client) {
  PickedPath picked = app.shell().pick_folder({});
  if (!picked) return std::optional<std::string>{};
  if (!*picked) return std::unexpected(ui::ui_error_with_text("other", picked->error()));
  const std::filesystem::path& chosen = **picked;
  if (auto checked = content::check_install_location(chosen / "game"); !checked) {
    return std::unexpected(ui::ui_error_with_text("other", checked.error().message()));
  }
  return client.settings.with([&](Settings& settings) -> std::expected<std::optional<std::string>, ui::UiError> {
    Settings changed = settings;
    changed.library_dir = chosen;
    // Reported, not answered as success: otherwise the next start would quietly
    // return to the old folder while the user believes the new one is kept.
    if (auto saved = save_settings(client.state_dir, changed); !saved) {
      return std::unexpected(
          ui::ui_error_with_text("other", "could not save the settings: " + saved.error().message()));
    }
    settings = std::move(changed);
    client.manager->set_library_dir(chosen);
    return display_path(chosen);
  });
}

}  // namespace velmarix::app
