#pragma once
// The answers of the service's build, publishing and storage-address
// endpoints, read from the body of a successful answer and never written.
// Plain values; read by the depot's strict JSON rules.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.hpp"

namespace velmarix::service {

// A game the signed-in user may publish builds to.
struct PublishGame {
  std::string id;
  std::string slug;
  std::string title;
  std::string status;

  static constexpr auto json_record() {
    return base::json::record("PublishGame", base::json::field("id", &PublishGame::id),
                              base::json::field("slug", &PublishGame::slug),
                              base::json::field("title", &PublishGame::title, base::json::defaulted),
                              base::json::field("status", &PublishGame::status, base::json::defaulted));
  }
};

// The current build of one channel of a game. Only build_id is used; the
// rest must still have its types.
struct ChannelBuild {
  std::string build_id;
  std::string version;
  std::string manifest_id;
  std::uint64_t download_size = 0;
  std::uint64_t install_size = 0;
  std::optional<std::string> scan_status;

  static constexpr auto json_record() {
    return base::json::record("ChannelBuild", base::json::field("build_id", &ChannelBuild::build_id),
                              base::json::field("version", &ChannelBuild::version),
                              base::json::field("manifest_id", &ChannelBuild::manifest_id, base::json::defaulted),
                              base::json::field("download_size", &ChannelBuild::download_size, base::json::defaulted),
                              base::json::field("install_size", &ChannelBuild::install_size, base::json::defaulted),
                              base::json::field("scan_status", &ChannelBuild::scan_status));
  }
};

// The state of a published build ("processing" while the service works).
struct BuildStatus {
  std::string build_id;
  std::string status;
  std::vector<std::string> missing;
  nlohmann::json steps;  // any shape, unused
  std::optional<std::string> scan_status;
  std::optional<std::string> manifest_id;

  static constexpr auto json_record() {
    return base::json::record("BuildStatus", base::json::field("build_id", &BuildStatus::build_id),
                              base::json::field("status", &BuildStatus::status),
                              base::json::field("missing", &BuildStatus::missing, base::json::defaulted),
                              base::json::field("steps", &BuildStatus::steps, base::json::defaulted),
                              base::json::field("scan_status", &BuildStatus::scan_status),
                              base::json::field("manifest_id", &BuildStatus::manifest_id));
  }
};

// The answer of promoting a build onto a channel.
struct Promotion {
  std::string channel;
  std::string build_id;
  std::optional<std::string> previous_build_id;

  static constexpr auto json_record() {
    return base::json::record("Promotion", base::json::field("channel", &Promotion::channel),
                              base::json::field("build_id", &Promotion::build_id),
                              base::json::field("previous_build_id", &Promotion::previous_build_id));
  }
};

// The answer of declaring a build: its id and the chunks still to upload.
struct Declared {
  std::string build_id;
  std::vector<std::string> missing;

  static constexpr auto json_record() {
    return base::json::record("Declared", base::json::field("build_id", &Declared::build_id),
                              base::json::field("missing", &Declared::missing, base::json::defaulted));
  }
};

// Signed storage addresses by chunk hash; may name fewer hashes than asked.
struct SignedUrls {
  std::map<std::string, std::string> urls;

  static constexpr auto json_record() {
    return base::json::record("SignedUrls", base::json::field("urls", &SignedUrls::urls));
  }
};

}  // namespace velmarix::service
