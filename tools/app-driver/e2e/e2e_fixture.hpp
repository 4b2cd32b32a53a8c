#pragma once
// What every end-to-end test starts with: a temporary folder, the local
// service on it with its seed data, and helpers to start clients (headless
// drivers) against it, to act as another user through the client's own
// service library, to publish a folder from a client, and to read what the
// service stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "content/manifest.hpp"
#include "local-service/seed.hpp"
#include "local-service/testing/database_rows.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/api_client.hpp"
#include "service/endpoints.hpp"
#include "service/testing/memory_token_store.hpp"
#include "service/tokens.hpp"
#include "stack.hpp"

namespace velmarix::e2e {

inline constexpr const char* kTestInstallId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class E2eFixture {
 public:
  E2eFixture() { start_service(); }

  void start_service() {
    service_.reset();
    auto started = ServiceProcess::start({VELMARIX_LOCAL_SERVICE_EXE, dir_.path() / "service-data"});
    if (!started) {
      ADD_FAILURE() << started.error();
      throw std::runtime_error("no local service");
    }
    service_ = std::move(*started);
  }

  ServiceProcess& service() { return *service_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / "service-data"; }

  // A client with its own home folder under the test's folder.
  std::unique_ptr<DriverProcess> client(const std::string& name, std::vector<std::string> args = {},
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    DriverProcess::Options o;
    o.exe = VELMARIX_APP_DRIVER_EXE;
    o.api_base = service_->api_base();
    o.web_base = service_->web_base();
    o.home = dir_.path() / name;
    o.extra_args = std::move(args);
    o.env = std::move(env);
    auto started = DriverProcess::start(std::move(o));
    if (!started) {
      ADD_FAILURE() << started.error();
      throw std::runtime_error("no driver");
    }
    return std::move(*started);
  }

  // Another user of the service (a creator promoting a build), through the
  // client's own service library.
  service::ApiClientPtr signed_in(const std::string& email) const {
    auto api =
        service::new_api_client(service_->api_base(), "velmarix-client/e2e",
                                {service::Credentials::Stored{std::make_shared<service::testing::MemoryTokenStore>()}});
    if (!api) throw std::runtime_error("no api client");
    auto in = service::dev_login(**api, email, kTestInstallId, "launcher");
    if (!in) ADD_FAILURE() << "dev login of " << email << ": " << in.error().message();
    return *api;
  }

  std::string game_id(const std::string& slug) const {
    auto game = service::get_publish_game(*signed_in(local_service::kCreatorEmail), slug);
    if (!game) ADD_FAILURE() << game.error().message();
    return game ? game->id : std::string();
  }

  // The manifest of a channel's current build.
  content::Manifest channel_manifest(const std::string& game, const std::string& channel) const {
    auto api = signed_in(local_service::kCreatorEmail);
    auto build = service::get_channel_build(*api, game, channel, "linux-x86_64");
    if (!build) throw std::runtime_error("no build on " + channel + ": " + build.error().message());
    auto envelope = service::get_build_manifest(*api, build->build_id);
    if (!envelope) throw std::runtime_error("no manifest: " + envelope.error().message());
    auto manifest = content::parse_manifest(envelope->manifest);
    if (!manifest) throw std::runtime_error("bad manifest: " + manifest.error().message());
    return *manifest;
  }

  // Rows of a read of the service's database, each column as text ("" for
  // NULL); the service keeps running meanwhile (its journal allows readers).
  std::vector<std::vector<std::string>> query(const std::string& sql,
                                              const std::vector<std::string>& params = {}) const {
    return local_service::testing::database_rows(data_dir() / "velmarix.db", sql, params);
  }

  // The chunk hashes the service served from its storage in the requests
  // logged at or after position `from`, with repeats.
  std::vector<std::string> served_chunks(std::size_t from) const {
    std::vector<std::string> out;
    const std::string prefix = "GET /storage/chunks/";
    for (const auto& r : service_->requests(from)) {
      if (r.starts_with(prefix)) out.push_back(r.substr(prefix.size()));
    }
    return out;
  }

  std::uintmax_t stored_size(const std::string& hash) const {
    return std::filesystem::file_size(data_dir() / "chunks" / hash.substr(0, 2) / hash);
  }

 private:
  platform::testing::TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

// The page's start and its development sign-in: the session read first (it
// fetches the service's metadata, which says the sign-in is offered).
inline Reply sign_in_as(DriverProcess& client, const std::string& email) {
  Reply session = client.call("session");
  if (!session.ok) return session;
  return client.call("dev_sign_in", {{"email", email}});
}

// A file with its folders.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The program "run" of a published folder, which ends well at once.
inline void write_run_program(const std::filesystem::path& folder) {
  write_file(folder / "run", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
}

// One publication of `folder` from a signed-in client to the game, its
// program "run"; the "workshop-push" event that ended it.
inline json push(DriverProcess& client, const std::filesystem::path& folder, const std::string& game_id,
                 const std::string& slug, const std::string& version, const std::string& channel = "stable") {
  const std::size_t seen = client.events("workshop-push").size();
  client.send({{"pick", folder.string()}});
  Reply picked = client.call("workshop_pick_folder");
  if (!picked.ok) return {{"picked", picked.value}};
  Reply pushed = client.call("workshop_push", {{"request",
                                                {{"folder_token", picked.value["token"]},
                                                 {"game_id", game_id},
                                                 {"slug", slug},
                                                 {"channel", channel},
                                                 {"version", version},
                                                 {"exe", "run"},
                                                 {"charter_version", "2026-01"}}}});
  if (!pushed.ok) return {{"pushed", pushed.value}};
  auto end = client.wait_event("workshop-push", seen, [](const json& e) { return e.value("state", "") != "running"; });
  return end ? *end : json{{"no_end", client.diagnostics()}};
}

inline std::set<std::string> chunk_set(const content::Manifest& m) {
  std::set<std::string> out;
  for (const auto& c : m.chunks) out.insert(c.hash);
  return out;
}

}  // namespace velmarix::e2e
