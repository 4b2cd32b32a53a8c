#pragma once
// Test helpers: a local service on free ports over a temporary data folder,
// and clients of it built from the client's own service library. Header-only
// so that the service's library never links the test framework.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/time_text.hpp"
#include "local-service/seed.hpp"
#include "local-service/service.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/api_client.hpp"
#include "service/endpoints.hpp"
#include "service/testing/memory_token_store.hpp"
#include "service/tokens.hpp"

namespace velmarix::local_service::testing {

inline constexpr const char* kInstallId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A running service whose clock the test may move forward.
class ServiceFixture {
 public:
  explicit ServiceFixture(ServiceOptions extra = {}) { restart(std::move(extra)); }

  void restart(ServiceOptions o = {}) {
    service_.reset();
    o.data_dir = dir_.path() / "data";
    o.api_port = 0;
    o.web_port = 0;
    auto started = LocalService::start(o, [this] { return base::unix_now() + skew_.load(); });
    if (!started) {
      ADD_FAILURE() << started.error();
      std::abort();
    }
    service_ = std::move(*started);
  }
  void stop() { service_.reset(); }

  LocalService& service() { return *service_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  void advance(std::uint64_t seconds) { skew_ += seconds; }

  // A client without credentials.
  service::ApiClientPtr anonymous() const { return client({}); }
  // A client with a fixed bearer token.
  service::ApiClientPtr with_token(const std::string& token) const {
    return client({service::Credentials::Token{token}});
  }
  // A client whose tokens live in `store`.
  service::ApiClientPtr stored(const std::shared_ptr<service::TokenStore>& store) const {
    return client({service::Credentials::Stored{store}});
  }
  // A client signed in with the development sign-in of a seeded account.
  service::ApiClientPtr signed_in(const std::string& email) const {
    auto store = std::make_shared<service::testing::MemoryTokenStore>();
    auto api = stored(store);
    auto answer = service::dev_login(*api, email, kInstallId, "launcher");
    if (!answer) ADD_FAILURE() << "dev login of " << email << ": " << answer.error().message();
    return api;
  }

  httplib::Client raw_api() const { return httplib::Client(service_->api_base()); }
  httplib::Client raw_web() const { return httplib::Client(service_->web_base()); }

 private:
  service::ApiClientPtr client(service::Credentials credentials) const {
    service::ApiClientOptions options;
    // The client refreshes by its own clock: keep it in step with the service's.
    options.clock = [this] { return base::unix_now() + skew_.load(); };
    auto api = service::new_api_client(service_->api_base(), "velmarix-client/test", std::move(credentials), options);
    if (!api) std::abort();
    return *api;
  }

  platform::testing::TempDir dir_;
  std::atomic<std::uint64_t> skew_{0};
  std::unique_ptr<LocalService> service_;
};

inline std::string describe(const content::DepotError& e) {
  return "#" + std::to_string(static_cast<int>(e.kind())) + " " + e.message();
}

// The access token of a development sign-in of a seeded account, as the
// page gets it; empty (and the test failed) when the sign-in is refused.
inline std::string dev_access_token(const ServiceFixture& f, const std::string& email) {
  auto login = f.raw_api().Post("/v1/dev/login", nlohmann::json{{"email", email}}.dump(), "application/json");
  if (!login || login->status != 200) {
    ADD_FAILURE() << "dev login of " << email;
    return {};
  }
  return nlohmann::json::parse(login->body)["access_token"];
}

// A usage event as the client sends it, in a batch's "events".
inline nlohmann::json usage_event(const std::string& name, const std::string& id,
                                  nlohmann::json props = nlohmann::json::object()) {
  return {{"build_id", nullptr},
          {"consent_ads", false},
          {"consent_analytics", true},
          {"context", {{"arch", "x86_64"}, {"client_version", "0.1.0"}, {"host", "client"}, {"os", "linux"}}},
          {"game_id", nullptr},
          {"id", id},
          {"install_id", kInstallId},
          {"name", name},
          {"occurred_at", "2026-12-13T10:00:00Z"},
          {"props", std::move(props)},
          {"schema_version", 1},
          {"source", "launcher"}};
}

// The game id of a seeded game, through the publishing lookup of its creator.
inline std::string seeded_game_id(const ServiceFixture& f, const std::string& slug) {
  auto creator = f.signed_in(kCreatorEmail);
  auto game = service::get_publish_game(*creator, slug);
  if (!game) {
    ADD_FAILURE() << describe(game.error());
    return {};
  }
  return game->id;
}

// A game of the creator's own studio, in draft: its media may change.
inline std::string draft_game(const service::ApiClient& creator) {
  auto me = service::get_me(creator);
  if (!me || me->studios.empty()) {
    ADD_FAILURE() << "the creator belongs to no studio";
    return {};
  }
  const nlohmann::json game = {{"studio_id", me->studios.front().id},
                               {"title", "Media Test"},
                               {"short_description", "A game for media uploads."},
                               {"genre", "Puzzle"},
                               {"session_minutes", 20},
                               {"modes", {"solo"}},
                               {"price_cents", 0},
                               {"currency", "EUR"},
                               {"content_rating", {{"descriptors", nlohmann::json::array()}}}};
  auto created = service::request_json(creator, "POST", "/v1/workshop/games", game);
  EXPECT_TRUE(created) << describe(created.error());
  return created ? (*created)["id"].get<std::string>() : std::string();
}

}  // namespace velmarix::local_service::testing
