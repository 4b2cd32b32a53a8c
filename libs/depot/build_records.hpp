#pragma once
// The answers of the service's build, publishing and storage-address
// endpoints, read from the body of a successful answer and never written.
// Plain values; read by the depot's strict JSON rules.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "depot/json.hpp"

namespace velmarix::depot {

// A game the signed-in user may publish builds to.
struct PublishGame {
  std::string id;
  std::string slug;
  std::string title;
  std::string status;

  static constexpr auto json_record() {
    return json::record("PublishGame", json::field("id", &PublishGame::id), json::field("slug", &PublishGame::slug),
                        json::field("title", &PublishGame::title, json::defaulted),
                        json::field("status", &PublishGame::status, json::defaulted));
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
    return json::record("ChannelBuild", json::field("build_id", &ChannelBuild::build_id),
                        json::field("version", &ChannelBuild::version),
                        json::field("manifest_id", &ChannelBuild::manifest_id, json::defaulted),
                        json::field("download_size", &ChannelBuild::download_size, json::defaulted),
                        json::field("install_size", &ChannelBuild::install_size, json::defaulted),
                        json::field("scan_status", &ChannelBuild::scan_status));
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
    return json::record("BuildStatus", json::field("build_id", &BuildStatus::build_id),
                        json::field("status", &BuildStatus::status),
                        json::field("missing", &BuildStatus::missing, json::defaulted),
                        json::field("steps", &BuildStatus::steps, json::defaulted),
                        json::field("scan_status", &BuildStatus::scan_status),
                        json::field("manifest_id", &BuildStatus::manifest_id));
  }
};

// The answer of promoting a build onto a channel.
struct Promotion {
  std::string channel;
  std::string build_id;
  std::optional<std::string> previous_build_id;

  static constexpr auto json_record() {
    return json::record("Promotion", json::field("channel", &Promotion::channel),
                        json::field("build_id", &Promotion::build_id),
                        json::field("previous_build_id", &Promotion::previous_build_id));
  }
};

// The answer of declaring a build: its id and the chunks still to upload.
struct Declared {
  std::string build_id;
  std::vector<std::string> missing;

  static constexpr auto json_record() {
    return json::record("Declared", json::field("build_id", &Declared::build_id),
                        json::field("missing", &Declared::missing, json::defaulted));
  }
};

// Signed storage addresses by chunk hash; may name fewer hashes than asked.
struct SignedUrls {
  std::map<std::string, std::string> urls;

  static constexpr auto json_record() { return json::record("SignedUrls", json::field("urls", &SignedUrls::urls)); }
};

}  // namespace velmarix::depot
