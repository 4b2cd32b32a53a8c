#pragma once
// InstallView: one element of the install list the interface shows, a copy
// of one Entry at one moment, and the JSON the interface reads. Plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "downloads/install_state.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::downloads {

// The "state" of an install-list entry: {"status": name, then the variant's
// own keys}; "update_available" writes "download_bytes" before "version".
// "downloading" writes "waiting_for_network": true only while it waits.
struct InstallStatus {
  std::string status;
  std::optional<double> progress;               // downloading, paused
  std::optional<bool> waiting_for_network;      // downloading, only when true
  std::optional<std::uint64_t> download_bytes;  // update_available
  std::optional<std::string> version;           // installed, update_available

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("InstallStatus", json::field("status", &InstallStatus::status),
                        json::field("progress", &InstallStatus::progress, json::omit_if_empty),
                        json::field("waiting_for_network", &InstallStatus::waiting_for_network, json::omit_if_empty),
                        json::field("download_bytes", &InstallStatus::download_bytes, json::omit_if_empty),
                        json::field("version", &InstallStatus::version, json::omit_if_empty));
  }
};

InstallStatus install_status(const InstallState& state);

}  // namespace velmarix::downloads

namespace velmarix::base::json::detail {

// An InstallState is written as its InstallStatus; the interface never sends
// one back, so it is not read.
template <>
struct Codec<downloads::InstallState> {
  static std::string expecting() { return "struct InstallStatus"; }
  static void write(Writer& w, const downloads::InstallState& state) {
    Codec<downloads::InstallStatus>::write(w, downloads::install_status(state));
  }
};

}  // namespace velmarix::base::json::detail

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
  std::optional<ui::UiError> error;

  bool operator==(const InstallView&) const = default;

  // One element of the `installs` answer (a JSON array of them): all twelve
  // keys in this order; absent optional values are null.
  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("InstallView", json::field("game_id", &InstallView::game_id),
                        json::field("slug", &InstallView::slug), json::field("title", &InstallView::title),
                        json::field("channel", &InstallView::channel), json::field("dir", &InstallView::dir),
                        json::field("state", &InstallView::state),
                        json::field("version", &InstallView::version, json::required),
                        json::field("build_id", &InstallView::build_id, json::required),
                        json::field("bytes_done", &InstallView::bytes_done),
                        json::field("bytes_total", &InstallView::bytes_total),
                        json::field("bytes_per_second", &InstallView::bytes_per_second),
                        json::field("error", &InstallView::error, json::required));
  }
};

}  // namespace velmarix::downloads
