#pragma once
// Stand-in until the telemetry store lands from its own branch: records every
// event into events.json in the state folder in the same form.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "content/write_file_atomic.hpp"
#include "base/uuid.hpp"

namespace velmarix::telemetry {

class Telemetry {
 public:
  static std::shared_ptr<Telemetry> open(const std::filesystem::path& state_dir, std::string install_id,
                                         std::string client_version) {
    auto t = std::make_shared<Telemetry>();
    t->path_ = state_dir / "events.json";
    t->install_id_ = std::move(install_id);
    (void)client_version;
    return t;
  }
  std::optional<std::string> account() const {
    std::lock_guard lock(account_mutex_);
    return account_;
  }
  void set_account(std::optional<std::string> account) {
    std::lock_guard lock(account_mutex_);
    account_ = std::move(account);
  }
  void record(std::string_view name, std::optional<std::string> game_id, std::optional<std::string> build_id,
              nlohmann::json props) {
    record_as(account(), name, std::move(game_id), std::move(build_id), std::move(props));
  }
  void record_as(std::optional<std::string> account, std::string_view name, std::optional<std::string> game_id,
                 std::optional<std::string> build_id, nlohmann::json props) {
    nlohmann::json event = nlohmann::json::object();
    event["build_id"] = build_id ? nlohmann::json(*build_id) : nlohmann::json(nullptr);
    event["game_id"] = game_id ? nlohmann::json(*game_id) : nlohmann::json(nullptr);
    event["id"] = base::new_uuid_v7();
    event["install_id"] = install_id_;
    event["name"] = std::string(name);
    event["props"] = std::move(props);
    std::lock_guard lock(queue_mutex_);
    nlohmann::json q = nlohmann::json::object();
    q["queued_at"] = 0;
    q["account"] = account ? nlohmann::json(*account) : nlohmann::json(nullptr);
    q["event"] = std::move(event);
    queue_.push_back(std::move(q));
    (void)content::write_file_atomic(path_, queue_.dump());
  }

 private:
  std::filesystem::path path_;
  std::string install_id_;
  mutable std::mutex account_mutex_;
  std::optional<std::string> account_;
  std::mutex queue_mutex_;
  nlohmann::json queue_ = nlohmann::json::array();
};

}  // namespace velmarix::telemetry
