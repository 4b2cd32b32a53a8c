#pragma once
// InstallView: one element of the install list the interface shows, a copy
// of one Entry at one moment, and the JSON the interface reads. Plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloads/install_state.hpp"
#include "service/ui_error.hpp"

namespace velmarix::downloads {

struct InstallView {
  std::string game_id;
  std::string slug;
  std::string title;
  std::string channel;
  std::string dir;  // display text: bytes that are not UTF-8 become U+FFFD
  InstallState state;
  std::optional<std::string> version;
  std::optional<std::string> build_id;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_per_second = 0;
  std::optional<service::UiError> error;

  bool operator==(const InstallView&) const = default;
};

// {"status": name, then the variant's own keys}; "update_available" writes
// "download_bytes" before "version".
nlohmann::ordered_json install_state_to_json(const InstallState& state);

// All twelve keys in declaration order; absent optional values are null.
nlohmann::ordered_json install_view_to_json(const InstallView& view);

// The whole list as one compact JSON array.
std::string installs_to_json(const std::vector<InstallView>& views);

}  // namespace velmarix::downloads
