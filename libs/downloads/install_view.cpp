#include "downloads/install_view.hpp"

#include <type_traits>
#include <variant>

namespace velmarix::downloads {

nlohmann::ordered_json install_state_to_json(const InstallState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = std::string(state.status());
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, InstallState::Downloading> || std::is_same_v<S, InstallState::Paused>) {
          out["progress"] = s.progress;
        } else if constexpr (std::is_same_v<S, InstallState::Installed>) {
          out["version"] = s.version;
        } else if constexpr (std::is_same_v<S, InstallState::UpdateAvailable>) {
          out["download_bytes"] = s.download_bytes;
          out["version"] = s.version;
        }
      },
      state.value);
  return out;
}

nlohmann::ordered_json install_view_to_json(const InstallView& view) {
  const auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["game_id"] = view.game_id;
  out["slug"] = view.slug;
  out["title"] = view.title;
  out["channel"] = view.channel;
  out["dir"] = view.dir;
  out["state"] = install_state_to_json(view.state);
  out["version"] = text_or_null(view.version);
  out["build_id"] = text_or_null(view.build_id);
  out["bytes_done"] = view.bytes_done;
  out["bytes_total"] = view.bytes_total;
  out["bytes_per_second"] = view.bytes_per_second;
  out["error"] = view.error ? nlohmann::ordered_json(service::serialize_ui_error(*view.error))
                            : nlohmann::ordered_json(nullptr);
  return out;
}

std::string installs_to_json(const std::vector<InstallView>& views) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& view : views) out.push_back(install_view_to_json(view));
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmarix::downloads
