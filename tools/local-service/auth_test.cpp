// Sign-in through the client's own service library: development sign-in,
// the browser sign-in played as a browser would, refresh with rotation,
// revocation and expiry, and the limit on password confirmations.
#include <chrono>
#include <future>
#include <map>
#include <vector>
#include <thread>
#include <latch>

#include "base/percent_encoding.hpp"
#include "content/testing/signing.hpp"
#include "local-service/auth.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/account.hpp"
#include "service/sign_in.hpp"
#include "service/testing/memory_token_store.hpp"

namespace velmarix::local_service {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::ServiceFixture;

std::string query_value(const std::string& url, const std::string& key) {
  auto q = url.find('?');
  std::string rest = url.substr(q + 1);
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto amp = rest.find('&', pos);
    std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (pair.starts_with(key + "=")) return base::percent_decode(pair.substr(key.size() + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

TEST(AuthTest, meta_announces_the_local_environment_and_the_development_key) {
  ServiceFixture f;
  auto meta = service::get_meta(*f.anonymous());
  ASSERT_TRUE(meta) << describe(meta.error());
  EXPECT_EQ(meta->env, "local");
  EXPECT_NE(std::find(meta->simulated.begin(), meta->simulated.end(), "dev_login"), meta->simulated.end());
  ASSERT_EQ(meta->manifest_keys.size(), 1u);
  EXPECT_EQ(meta->manifest_keys[0].key_id, "local-1");
  // The service's default key is the one development builds trust.
  EXPECT_EQ(meta->manifest_keys[0].public_key, content::testing::kLocalPublicKey);
}

TEST(AuthTest, development_sign_in_gives_the_seeded_account) {
  ServiceFixture f;
  auto store = std::make_shared<service::testing::MemoryTokenStore>();
  auto api = f.stored(store);
  auto answer = service::dev_login(*api, "Creator@Velmarix.Local", testing::kInstallId, "launcher");
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_TRUE(answer->simulated);
  EXPECT_EQ(answer->expires_in, 3600u);
  auto me = service::get_me(*api);
  ASSERT_TRUE(me) << describe(me.error());
  EXPECT_EQ(me->email, kCreatorEmail);
  EXPECT_EQ(me->roles, (std::vector<std::string>{"player", "creator"}));
  // The creator owns Emberlight Games and runs the marketing of Tin Lantern.
  ASSERT_EQ(me->studios.size(), 2u);
  EXPECT_EQ(me->studios[0].name, "Emberlight Games");
  EXPECT_EQ(me->studios[0].role, "owner");
  EXPECT_EQ(me->studios[0].publish_access, "approved");
  EXPECT_EQ(me->studios[1].name, "Tin Lantern");
  EXPECT_EQ(me->studios[1].role, "marketing");
  EXPECT_EQ(answer->user, *me);
}

// The client reads these records with its own declarations, and the service
// writes them without them: the keys, their order and their types are pinned
// here so that neither side can drift alone.
TEST(AuthTest, token_answer_and_user_record_keep_their_keys_in_order) {
  ServiceFixture f;
  auto api = f.raw_api();
  auto login =
      api.Post("/v1/dev/login", nlohmann::json{{"email", kCreatorEmail}, {"install_id", testing::kInstallId}}.dump(),
               "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key + ":" + value.type_name());
    return out;
  };
  const auto answer = nlohmann::ordered_json::parse(login->body);
  EXPECT_EQ(keys(answer), (std::vector<std::string>{"access_token:string", "refresh_token:string", "expires_in:number",
                                                    "user:object", "simulated:boolean"}));
  auto me = api.Get("/v1/me", {{"Authorization", "Bearer " + answer["access_token"].get<std::string>()}});
  ASSERT_TRUE(me);
  ASSERT_EQ(me->status, 200) << me->body;
  const auto user = nlohmann::ordered_json::parse(me->body);
  EXPECT_EQ(user, answer["user"]);
  EXPECT_EQ(keys(user), (std::vector<std::string>{"id:string", "email:string", "display_name:string", "roles:array",
                                                  "studios:array", "consent:object", "locale:string",
                                                  "publish_hold_until:null", "strong_auth:string"}));
  ASSERT_EQ(user["studios"].size(), 2u);
  EXPECT_EQ(keys(user["studios"][0]),
            (std::vector<std::string>{"id:string", "name:string", "role:string", "publish_access:string"}));
  EXPECT_EQ(keys(user["consent"]),
            (std::vector<std::string>{"analytics:boolean", "ads:boolean", "diagnostics:boolean"}));
}

// RFC 7636 appendix B.
TEST(AuthTest, s256_challenge_of_the_published_example) {
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthTest, development_sign_in_refuses_what_is_not_a_seeded_address) {
  ServiceFixture f;
  struct Case {
    std::string email;
    std::string error;
  };
  const Case cases[] = {
      {"nobody@velmarix.local",
       "authentication required: no seeded account has the e-mail address nobody@velmarix.local"},
      // Bound as a value, never read as SQL.
      {"x' OR '1'='1", "authentication required: no seeded account has the e-mail address x' OR '1'='1"},
      {"ab", "server refused the request (400 validation_failed): email: at least 3 characters"},
  };
  for (const auto& c : cases) {
    auto api = f.stored(std::make_shared<service::testing::MemoryTokenStore>());
    auto answer = service::dev_login(*api, c.email, testing::kInstallId, "launcher");
    ASSERT_FALSE(answer) << c.email;
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_FALSE(service::is_signed_in(*api));
  }
}

TEST(AuthTest, browser_sign_in_returns_a_code_that_only_its_verifier_redeems) {
  ServiceFixture f;
  auto pending = service::start_sign_in(f.service().web_base() + "/", testing::kInstallId, "launcher");
  ASSERT_TRUE(pending) << describe(pending.error());
  auto waiting = std::async(std::launch::async, [&] { return service::wait_for_sign_in(*pending, 30s, nullptr); });

  // The browser opens the page, which lists the seeded accounts...
  auto web = f.raw_web();
  auto page = web.Get(pending->url.substr(f.service().web_base().size()));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(kPlayerEmail), std::string::npos);
  // ...and the developer picks one: the page sends the browser back to the
  // client's loopback callback with a code and the state.
  httplib::Params form;
  for (const char* key : {"install_id", "code_challenge", "code_challenge_method", "state", "redirect_uri", "client"}) {
    form.emplace(key, query_value(pending->url, key));
  }
  form.emplace("email", kPlayerEmail);
  auto chosen = web.Post("/auth/client", form);
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->status, 302);
  const std::string location = chosen->get_header_value("Location");
  const std::string callback = "http://127.0.0.1:" + std::to_string(pending->port) + "/cb";
  ASSERT_TRUE(location.starts_with(callback + "?code=")) << location;
  EXPECT_EQ(query_value(location, "state"), pending->state);
  httplib::Client browser("127.0.0.1", pending->port);
  auto landed = browser.Get(location.substr(std::string("http://127.0.0.1:" + std::to_string(pending->port)).size()));
  ASSERT_TRUE(landed);
  EXPECT_NE(landed->body.find("Signed in."), std::string::npos);
  auto code = waiting.get();
  ASSERT_TRUE(code) << describe(code.error());

  // A verifier of another sign-in is refused, and the code is spent.
  auto store = std::make_shared<service::testing::MemoryTokenStore>();
  auto api = f.stored(store);
  auto stolen = service::exchange_code(*api, *code, std::string(64, 'x'));
  ASSERT_FALSE(stolen);
  EXPECT_EQ(describe(stolen.error()),
            "#12 server refused the request (400 invalid_grant): the sign-in code is unknown, used, expired or does "
            "not match its verifier");
  EXPECT_FALSE(service::exchange_code(*api, *code, pending->code_verifier));

  // A fresh sign-in with the right verifier signs the player in.
  auto again = service::start_sign_in(f.service().web_base(), testing::kInstallId, "launcher");
  ASSERT_TRUE(again);
  form.clear();
  for (const char* key : {"install_id", "code_challenge", "code_challenge_method", "state", "redirect_uri", "client"}) {
    form.emplace(key, query_value(again->url, key));
  }
  form.emplace("email", kPlayerEmail);
  auto second = web.Post("/auth/client", form);
  ASSERT_TRUE(second);
  auto tokens =
      service::exchange_code(*api, query_value(second->get_header_value("Location"), "code"), again->code_verifier);
  ASSERT_TRUE(tokens) << describe(tokens.error());
  EXPECT_FALSE(tokens->simulated);
  auto me = service::get_me(*api);
  ASSERT_TRUE(me) << describe(me.error());
  EXPECT_EQ(me->email, kPlayerEmail);
  // A code is good once.
  EXPECT_FALSE(
      service::exchange_code(*api, query_value(second->get_header_value("Location"), "code"), again->code_verifier));
}

TEST(AuthTest, sign_in_page_refuses_links_that_would_send_the_code_elsewhere) {
  ServiceFixture f;
  auto web = f.raw_web();
  const std::string good = "install_id=0f8fad5b-d9cb-469f-a165-70867728950e&code_challenge=" + std::string(43, 'a') +
                           "&code_challenge_method=S256&state=abcdefgh12345678&client=launcher&redirect_uri=";
  struct Case {
    std::string query;
    int status;
  };
  const Case cases[] = {
      {good + "http%3A%2F%2F127.0.0.1%3A4567%2Fcb", 200},
      {good + "http%3A%2F%2Fevil.example%3A4567%2Fcb", 400},
      {good + "http%3A%2F%2F127.0.0.1%3A4567%2Fother", 400},
      {good + "https%3A%2F%2F127.0.0.1%3A4567%2Fcb", 400},
      {"install_id=x&" + good.substr(good.find("code_challenge=")) + "http%3A%2F%2F127.0.0.1%3A4567%2Fcb", 400},
  };
  for (const auto& c : cases) {
    auto page = web.Get("/auth/client?" + c.query);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status) << c.query;
  }
  // The page escapes what it echoes.
  auto page = web.Get("/auth/client?" + good + "http%3A%2F%2F127.0.0.1%3A4567%2Fcb");
  ASSERT_TRUE(page);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
}

TEST(AuthTest, refresh_rotates_and_a_replayed_refresh_token_ends_the_session) {
  ServiceFixture f;
  auto store = std::make_shared<service::testing::MemoryTokenStore>();
  auto api = f.stored(store);
  ASSERT_TRUE(service::dev_login(*api, kPlayerEmail, testing::kInstallId, "launcher"));
  const auto first = *store->held();

  auto refreshed = service::valid_access_token(*api, true);
  ASSERT_TRUE(refreshed) << describe(refreshed.error());
  const auto second = *store->held();
  EXPECT_NE(second.access_token, first.access_token);
  EXPECT_NE(second.refresh_token, first.refresh_token);
  EXPECT_TRUE(service::get_me(*api));

  // The old refresh token again: refused, and the session it belonged to
  // is over for its current holder too.
  auto raw = f.raw_api();
  auto replay = raw.Post("/v1/auth/client/refresh", nlohmann::json{{"refresh_token", first.refresh_token}}.dump(),
                         "application/json");
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 401);
  auto me = service::get_me(*f.with_token(second.access_token));
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), content::DepotError::Kind::Auth);
}

// Two processes of the user (the client and the headless driver) keep one
// session in one credential vault: whichever refreshes first rotates it, and
// the other carries on with the tokens it then finds in the vault instead of
// sending the spent refresh token, which the service takes for a replay.
TEST(AuthTest, two_clients_over_one_vault_keep_the_session_through_each_others_refreshes) {
  ServiceFixture f;
  auto vault = std::make_shared<service::testing::MemoryTokenStore>();
  auto client = f.stored(vault);
  auto driver = f.stored(vault);
  ASSERT_TRUE(service::dev_login(*client, kPlayerEmail, testing::kInstallId, "launcher"));
  ASSERT_TRUE(service::get_me(*driver));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    f.advance(3601);
    const auto& first = round % 2 == 0 ? client : driver;
    const auto& second = round % 2 == 0 ? driver : client;
    auto refreshed = service::get_me(*first);
    ASSERT_TRUE(refreshed) << describe(refreshed.error());
    auto carried_on = service::get_me(*second);
    ASSERT_TRUE(carried_on) << describe(carried_on.error());
    auto again = service::get_me(*first);
    ASSERT_TRUE(again) << describe(again.error());
  }
  EXPECT_TRUE(vault->held());
}

// Processes of the user that renew one session at the same moment, or a
// little apart: they take turns at the vault's lock file, and each after the
// first carries on with the tokens the one before it stored, so the service
// never sees a refresh token twice. Several token caches over one vault and
// one lock file stand for the processes. A round is lost when any of them
// fails, or when the session does not outlive the round.
TEST(AuthTest, refreshes_of_several_processes_at_once_keep_the_session) {
  struct Case {
    int processes;
    std::chrono::milliseconds apart;  // the largest gap between two starts
  };
  const Case cases[] = {{2, 0ms}, {3, 0ms}, {2, 400ms}};
  constexpr int kRounds = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.processes) + " processes, up to " + std::to_string(c.apart.count()) + " ms apart");
    ServiceFixture f;
    platform::testing::TempDir state;
    auto vault = std::make_shared<service::testing::MemoryTokenStore>();
    vault->set_lock_file(state.path() / "vault.lock");
    std::vector<service::ApiClientPtr> processes;
    for (int i = 0; i < c.processes; ++i) processes.push_back(f.stored(vault));
    ASSERT_TRUE(service::dev_login(*processes[0], kPlayerEmail, testing::kInstallId, "launcher"));
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& p : processes) ASSERT_TRUE(service::get_me(*p));  // each holds the session's tokens
      f.advance(3601);
      // The gap grows over the rounds, from 0 to nearly `apart`.
      const auto gap = c.apart * round / kRounds / std::max(1, c.processes - 1);
      std::latch start(c.processes);
      std::vector<std::future<bool>> refreshed;
      for (int i = 0; i < c.processes; ++i) {
        refreshed.push_back(std::async(std::launch::async, [&, i] {
          start.arrive_and_wait();
          std::this_thread::sleep_for(gap * i);
          return service::get_me(*processes[i]).has_value();
        }));
      }
      bool kept = true;
      for (auto& r : refreshed) kept = r.get() && kept;
      for (const auto& p : processes) kept = service::get_me(*p).has_value() && kept;
      if (kept) continue;
      ++lost;
      ASSERT_TRUE(service::dev_login(*processes[0], kPlayerEmail, testing::kInstallId, "launcher"));
    }
    EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
  }
}

TEST(AuthTest, a_revoked_or_expired_token_is_refused) {
  ServiceFixture f;
  auto store = std::make_shared<service::testing::MemoryTokenStore>();
  auto api = f.stored(store);
  ASSERT_TRUE(service::dev_login(*api, kPlayerEmail, testing::kInstallId, "launcher"));
  const auto tokens = *store->held();
  ASSERT_TRUE(service::revoke_session(*api));
  EXPECT_FALSE(service::is_signed_in(*api));
  auto me = service::get_me(*f.with_token(tokens.access_token));
  ASSERT_FALSE(me);
  EXPECT_EQ(describe(me.error()), "#10 authentication required: sign in first");
  auto raw = f.raw_api();
  auto refresh = raw.Post("/v1/auth/client/refresh", nlohmann::json{{"refresh_token", tokens.refresh_token}}.dump(),
                          "application/json");
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->status, 401);

  // An access token past its lifetime is refused; the client's stored
  // credentials refresh it on their own.
  auto fresh = f.signed_in(kPlayerEmail);
  auto token = service::valid_access_token(*fresh, false);
  ASSERT_TRUE(token && *token);
  f.advance(3601);
  EXPECT_FALSE(service::get_me(*f.with_token(**token)));
  auto me_again = service::get_me(*fresh);
  ASSERT_TRUE(me_again) << describe(me_again.error());
}

TEST(AuthTest, account_reads_that_the_page_makes_at_start) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  auto page = service::request_json(*creator, "GET", "/v1/me/notifications", std::nullopt);
  ASSERT_TRUE(page) << describe(page.error());
  ASSERT_EQ((*page)["items"].size(), 1u);
  EXPECT_EQ((*page)["unread_count"], 1);
  EXPECT_TRUE((*page)["next_cursor"].is_null());
  const auto& item = (*page)["items"][0];
  EXPECT_EQ(item["kind"], "publish_access.approved");
  EXPECT_EQ(item["action"]["target"], "workshop");
  EXPECT_TRUE(item["read_at"].is_null());
  ASSERT_TRUE(service::request_json(*creator, "POST", "/v1/me/notifications/" + item["id"].get<std::string>() + "/read",
                                    std::nullopt));
  EXPECT_EQ((*service::request_json(*creator, "GET", "/v1/me/notifications", std::nullopt))["unread_count"], 0);

  // The web interface's record of the user carries two keys the client skips.
  auto me = service::request_json(*creator, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me);
  EXPECT_TRUE((*me)["publish_hold_until"].is_null());
  EXPECT_EQ((*me)["strong_auth"], "none");

  ASSERT_TRUE(service::request_json(*creator, "PUT", "/v1/me/consent",
                                    nlohmann::json{{"ads", false}, {"analytics", true}, {"diagnostics", true}}));
  auto after = service::get_me(*creator);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->consent, (service::Consent{true, false, true}));
  auto bad = service::request_json(*creator, "PUT", "/v1/me/consent", nlohmann::json{{"analytics", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(describe(bad.error()),
            "#12 server refused the request (400 validation_failed): analytics: expected true or false");
  auto renamed = service::request_json(*creator, "PATCH", "/v1/me", nlohmann::json{{"locale", "fr"}});
  ASSERT_TRUE(renamed) << describe(renamed.error());
  EXPECT_EQ((*renamed)["locale"], "fr");

  auto anonymous = service::request_json(*f.anonymous(), "GET", "/v1/me/notifications", std::nullopt);
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(describe(anonymous.error()), "#10 authentication required: sign in first");
}

TEST(AuthTest, step_up_attempts_sent_at_once_stay_within_the_limit_across_sign_ins) {
  ServiceFixture f;
  auto admin = f.signed_in(kAdminEmail);
  constexpr int kAttempts = 20;
  std::vector<std::future<std::string>> answers;
  const auto attempted = std::chrono::steady_clock::now();
  for (int i = 0; i < kAttempts; ++i) {
    answers.push_back(std::async(std::launch::async, [&admin, i] {
      auto r = service::request_json(*admin, "POST", "/v1/auth/step-up",
                                     nlohmann::json{{"password", "guess-" + std::to_string(i)}});
      return r ? std::string("accepted") : describe(r.error());
    }));
  }
  std::map<std::string, int> outcomes;
  for (auto& a : answers) ++outcomes[a.get()];
  const std::string checked = "#12 server refused the request (403 step_up_required): the password is not correct";
  const std::string limited =
      "#12 server refused the request (429 rate_limited): too many wrong passwords; wait a few minutes";
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{checked, 5}, {limited, kAttempts - 5}}));

  // A new sign-in is the same account: still limited, the right password too.
  auto again = f.signed_in(kAdminEmail);
  auto right = service::request_json(*again, "POST", "/v1/auth/step-up",
                                     nlohmann::json{{"password", std::string(default_staff_password())}});
  ASSERT_FALSE(right);
  EXPECT_EQ(describe(right.error()), limited);

  // The refusal says how long the lock lasts: until 15 minutes after the
  // first failure, whatever was tried since.
  auto stored = std::make_shared<service::testing::MemoryTokenStore>();
  ASSERT_TRUE(service::dev_login(*f.stored(stored), kAdminEmail, testing::kInstallId, "launcher"));
  auto raw = f.raw_api();
  const httplib::Headers bearer{{"Authorization", "Bearer " + stored->held()->access_token}};
  auto retry_after = [&] {
    auto r = raw.Post("/v1/auth/step-up", bearer, nlohmann::json{{"password", "guess"}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 429);
    EXPECT_EQ(r->get_header_value("Access-Control-Expose-Headers"), "Retry-After");
    return r && r->has_header("Retry-After") ? std::stoi(r->get_header_value("Retry-After")) : -1;
  };
  // Whole seconds since before the first failure, and one more for the
  // second the first failure fell in: a slow run (under a sanitizer, on a
  // loaded machine) takes several between it and these requests.
  const auto passed = [&] {
    return 1 + static_cast<int>(
                   std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - attempted).count());
  };
  int left = retry_after();
  EXPECT_GE(left, 15 * 60 - passed());
  EXPECT_LE(left, 15 * 60);
  f.advance(10 * 60);
  left = retry_after();
  EXPECT_GE(left, 5 * 60 - passed());
  EXPECT_LE(left, 5 * 60);
  f.advance(5 * 60 + 1);
  EXPECT_TRUE(service::request_json(*again, "POST", "/v1/auth/step-up",
                                    nlohmann::json{{"password", std::string(default_staff_password())}}));
}

}  // namespace
}  // namespace velmarix::local_service
