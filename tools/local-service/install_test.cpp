// Installing seeded games from the service with the client's remote chunk
// source and its real install engine, the storage addresses behind it, and
// who may install what.
#include <fstream>
#include <set>

#include "content/hash_file.hpp"
#include "content/manifest.hpp"
#include "install/install.hpp"
#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "local-service/testing/service_program.hpp"
#include "service/remote.hpp"
#include "service/storage.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

// Resolves the channel's current linux-x86_64 build, fetches its manifest envelope and verifies it
// against the trusted keys for this game and build id. The first failing step's error is returned
// unchanged.
content::Result<content::VerifiedManifest> latest(const service::ApiClient& api, const std::string& game_id,
                                                  const std::string& channel) {
  auto build = service::get_channel_build(api, game_id, channel, "linux-x86_64");
  if (!build) return std::unexpected(build.error());
  auto envelope = service::get_build_manifest(api, build->build_id);
  if (!envelope) return std::unexpected(envelope.error());
  auto keys = content::trusted_keys();
  if (!keys) return std::unexpected(keys.error());
  return content::verify_manifest_for(*envelope, *keys, game_id, build->build_id);
}

TEST(InstallTest, installs_a_seeded_game_and_updates_it_with_only_the_new_chunks) {
  ServiceFixture f;
  const std::string game_id = testing::seeded_game_id(f, "lantern-drift");
  auto player = f.signed_in(kPlayerEmail);
  auto first = latest(*player, game_id, "stable");
  ASSERT_TRUE(first) << describe(first.error());
  EXPECT_EQ(first->manifest.version, "1.0.0");
  EXPECT_EQ(first->manifest.platform, "linux-x86_64");

  const auto dir = f.root() / "games" / "lantern-drift";
  {
    // The first source is scoped to the first install; the update builds its own source for the
    // new build id.
    service::RemoteSource source(*player, first->manifest.build_id);
    auto report = install::install_build(dir, *first, source, {.channel = "stable"});
    ASSERT_TRUE(report) << describe(report.error());
    // A fresh install downloads every chunk in the manifest.
    EXPECT_EQ(report->chunks_downloaded, first->manifest.chunks.size());
  }
  auto script = content::hash_file(dir / "run.sh");
  ASSERT_TRUE(script);
  // The installed script must match its manifest hash and carry the executable mode.
  EXPECT_EQ(*script, content::find_file(first->manifest, "run.sh")->hash);
  EXPECT_EQ(content::find_file(first->manifest, "run.sh")->mode, content::FileMode::Exec);

  // The creator moves the beta build onto stable; the update fetches only
  // the chunks the installed build lacks.
  auto creator = f.signed_in(kCreatorEmail);
  auto beta = service::get_channel_build(*creator, game_id, "beta", "linux-x86_64");
  ASSERT_TRUE(beta) << describe(beta.error());
  // Promotion reports the build it replaced on stable, which must be the one just installed.
  auto promoted = service::promote_build(*creator, beta->build_id, "stable");
  ASSERT_TRUE(promoted) << describe(promoted.error());
  EXPECT_EQ(promoted->previous_build_id, first->manifest.build_id);

  auto second = latest(*player, game_id, "stable");
  ASSERT_TRUE(second) << describe(second.error());
  EXPECT_EQ(second->manifest.version, "1.1.0");
  // Chunks are compared by hash. The update should download exactly the hashes absent from the
  // first manifest, and their stored sizes sum to the bytes downloaded.
  std::set<std::string> had;
  for (const auto& c : first->manifest.chunks) had.insert(c.hash);
  std::uint64_t new_chunks = 0, new_bytes = 0;
  for (const auto& c : second->manifest.chunks) {
    if (!had.contains(c.hash)) {
      ++new_chunks;
      new_bytes += c.stored_size;
    }
  }
  // Both new and shared chunks must exist, or the update would not show any reuse.
  ASSERT_GT(new_chunks, 0u);
  ASSERT_LT(new_chunks, second->manifest.chunks.size());
  service::RemoteSource source(*player, second->manifest.build_id);
  auto report = install::install_build(dir, *second, source, {.channel = "stable"});
  ASSERT_TRUE(report) << describe(report.error());
  EXPECT_EQ(report->kind, install::InstallKind::Update);
  EXPECT_EQ(report->chunks_downloaded, new_chunks);
  EXPECT_EQ(report->bytes_downloaded, new_bytes);
  // Files with unchanged content are left in place rather than rewritten.
  EXPECT_GT(report->files_unchanged, 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "level2.bin"));
}

TEST(InstallTest, builds_go_only_to_accounts_that_may_install_the_game) {
  ServiceFixture f;
  const std::string copper = testing::seeded_game_id(f, "copper-tides");    // paid, released, with a demo
  const std::string lantern = testing::seeded_game_id(f, "lantern-drift");  // free, released
  const std::string ash = testing::seeded_game_id(f, "ash-garden");         // paid, owned by the player
  struct Case {
    const char* account;
    std::string game;
    const char* channel;
    bool allowed;
  };
  const Case cases[] = {
      {kPlayerEmail, lantern, "stable", true},       // free and released
      {kPlayerEmail, ash, "stable", true},           // owned
      {kPlayerEmail, copper, "stable", false},       // paid, not owned
      {kPlayerEmail, copper, "demo", true},          // a released game's demo
      {"kai@velmarix.local", ash, "stable", false},  // wishlisted is not owned
      {kCreatorEmail, copper, "stable", true},       // a member of its studio
      {kCuratorEmail, copper, "stable", true},       // staff
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " " + c.channel);
    auto api = f.signed_in(c.account);
    auto build = service::get_channel_build(*api, c.game, c.channel, "linux-x86_64");
    // A refused account gets a 403 at the channel lookup, before any manifest is asked for.
    if (!c.allowed) {
      ASSERT_FALSE(build);
      EXPECT_EQ(describe(build.error()),
                "#12 server refused the request (403 forbidden): this account may not install this game");
      continue;
    }
    ASSERT_TRUE(build) << describe(build.error());
    // An allowed account must also get the manifest of the build it was given.
    EXPECT_TRUE(service::get_build_manifest(*api, build->build_id));
  }

  // A build asked for by its id is refused the same way, manifest and
  // chunk addresses alike.
  auto owner = f.signed_in(kPlayerEmail);
  auto ash_stable = service::get_channel_build(*owner, ash, "stable", "linux-x86_64");
  ASSERT_TRUE(ash_stable) << describe(ash_stable.error());
  auto ash_manifest = service::get_build_manifest(*owner, ash_stable->build_id);
  ASSERT_TRUE(ash_manifest);
  // A real chunk hash of the owned build, so the download-url refusal below turns on the account
  // and not on the hash.
  const std::vector<std::string> chunk = {content::parse_manifest(ash_manifest->manifest)->chunks.front().hash};
  auto other = f.signed_in("kai@velmarix.local");
  const std::string refused = "#12 server refused the request (403 forbidden): this account may not install this build";
  // Asking by build id must not get round the check that the channel route applies.
  auto manifest = service::get_build_manifest(*other, ash_stable->build_id);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(describe(manifest.error()), refused);
  auto urls = service::download_urls(*other, ash_stable->build_id, chunk);
  ASSERT_FALSE(urls);
  EXPECT_EQ(describe(urls.error()), refused);
}

TEST(InstallTest, storage_addresses_name_one_chunk_and_expire) {
  ServiceFixture f;
  const std::string game_id = testing::seeded_game_id(f, "ash-garden");
  auto player = f.signed_in(kPlayerEmail);
  auto m = latest(*player, game_id, "stable");
  ASSERT_TRUE(m) << describe(m.error());
  const std::string hash = m->manifest.chunks.front().hash;
  // The same length as a real hash, which the replace at 581 relies on, but not a chunk of this
  // build.
  const std::string foreign(64, 'a');
  // A path-like value is asked for too, and neither it nor the foreign hash may get an address.
  const std::vector<std::string> asked = {hash, foreign, "../../secret"};
  auto urls = service::download_urls(*player, m->manifest.build_id, asked);
  ASSERT_TRUE(urls) << describe(urls.error());
  // Only the build's own chunks get an address.
  ASSERT_EQ(urls->urls.size(), 1u);
  const std::string url = urls->urls.at(hash);

  auto body = service::storage_get(*player, url, 1 << 24);
  // The outer result carries transport errors and the inner one is empty when storage refuses, so
  // both must hold.
  ASSERT_TRUE(body && *body) << (body ? "refused" : describe(body.error()));
  EXPECT_EQ((*body)->size(), m->manifest.chunks.front().stored_size);

  // Another chunk under the same signature, a changed expiry or signature,
  // and an upload to a download address are all refused.
  std::string other = url;
  // Swaps the hash in the path for the foreign one while keeping the signature.
  other.replace(other.find(hash), 64, foreign);
  std::string later = url;
  // Overwrites the first character after "expires=" with 9, changing the expiry without signing
  // again.
  later.replace(later.find("expires=") + 8, 1, "9");
  std::string forged = url;
  // Changes the URL's last character so that the signature no longer matches.
  forged.back() = forged.back() == '0' ? '1' : '0';
  for (const auto& bad : {other, later, forged}) {
    auto refused = service::storage_get(*player, bad, 1 << 24);
    ASSERT_TRUE(refused) << describe(refused.error());
    EXPECT_FALSE(*refused) << bad;
  }
  // The PUT is answered but refused, so the outer result holds and the inner one is false.
  auto put = service::storage_put(*player, url, std::vector<std::byte>(10));
  ASSERT_TRUE(put);
  EXPECT_FALSE(*put);

  // Advances the fixture clock by 901; the same URL that worked above must now be refused.
  f.advance(901);
  auto expired = service::storage_get(*player, url, 1 << 24);
  ASSERT_TRUE(expired);
  EXPECT_FALSE(*expired);

  // Without signing in there is no build and no address.
  auto anonymous = service::get_channel_build(*f.anonymous(), game_id, "stable", "linux-x86_64");
  ASSERT_FALSE(anonymous);
  // Without credentials the error kind is Auth, not a server refusal.
  EXPECT_EQ(anonymous.error().kind(), content::DepotError::Kind::Auth);
  // A platform with no build is a 404, distinct from the 403 for access.
  auto none = service::get_channel_build(*player, game_id, "stable", "windows-x86_64");
  ASSERT_FALSE(none);
  EXPECT_EQ(describe(none.error()),
            "#12 server refused the request (404 not_found): this game has no build on that channel for that platform");
}

// The threads of the process `pid` now.
int threads_of(pid_t pid) {
  // Reads the Threads: field of /proc/<pid>/status and returns 0 if the file or field is missing.
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    // substr(8) drops "Threads:", and stoi skips the whitespace before the number.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

TEST(InstallTest, an_install_goes_on_beside_hundreds_of_connections_that_take_nothing) {
  // Clients that ask and never read (a chunk each, kept alive, closing or
  // half-closed after the request, or 12,000 requests each pipelined) keep
  // nothing a reading client needs: the player's install goes on beside
  // them, and the service's threads stay a few.
  constexpr int kHolders = 300;
  // Asks for 2 * 300 + 256 = 856 open files; if that is refused, the test is skipped with the
  // reason.
  if (const std::string refused = testing::allow_open_files(2 * kHolders + 256); !refused.empty()) {
    GTEST_SKIP() << refused;
  }
  struct Case {
    const char* name;
    const char* fields;  // of a chunk's request; none: the holders pipeline /v1/meta
    bool half_close;
  };
  const Case cases[] = {{"chunk, kept alive", "", false},
                        {"chunk, Connection: close", "Connection: close\r\n", false},
                        {"chunk, half-closed", "", true},
                        {"pipelined /v1/meta", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own service process, so holders from one case cannot weigh on the next.
    testing::ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
    ASSERT_TRUE(svc.started());
    // The game id and its stable build id come straight from that process's database.
    const auto lantern = testing::database_rows(svc.data_dir() / "velmarix.db",
                                                "SELECT games.id, channels.build_id FROM games JOIN channels ON "
                                                "channels.game_id = games.id WHERE games.slug = ? AND "
                                                "channels.channel = 'stable'",
                                                {"lantern-drift"});
    ASSERT_EQ(lantern.size(), 1u);
    const std::string& game_id = lantern[0][0];
    const std::string hash =
        testing::database_rows(svc.data_dir() / "velmarix.db",
                               "SELECT hash FROM build_chunks WHERE build_id = ? LIMIT 1", {lantern[0][1]})[0][0];
    const httplib::Headers player_token = {{"Authorization", "Bearer " + svc.access_token(kPlayerEmail)}};
    // The player's token gets a real signed address, so the holders request a chunk they may read.
    auto urls = svc.client().Post("/v1/builds/" + lantern[0][1] + "/chunks/download-urls", player_token,
                                  nlohmann::json{{"hashes", {hash}}}.dump(), "application/json");
    ASSERT_TRUE(urls && urls->status == 200);
    const std::string url = nlohmann::json::parse(urls->body)["urls"][hash];
    const int port = testing::port_of(svc.api_base());
    std::optional<testing::NonReaders> readers_of_none;
    std::optional<testing::Pipeliners> pipeliners;
    if (c.fields) {
      // The request target starts at /storage/, dropping the scheme and host of the signed URL.
      readers_of_none.emplace(port,
                              "GET " + url.substr(url.find("/storage/")) + " HTTP/1.1\r\nHost: x\r\n" + c.fields +
                                  "\r\n",
                              kHolders, c.half_close);
      // Waits for the holders' answers before the install begins.
      readers_of_none->wait_for_answers();
    } else {
      // 300 connections, each pipelining 12,000 /v1/meta requests.
      pipeliners.emplace(port, "GET /v1/meta HTTP/1.1\r\nHost: x\r\n\r\n", 12'000, kHolders);
    }

    // A separate client with an in-memory token store, signed in on its own, so it shares no
    // connection with the holders.
    auto player =
        service::new_api_client(svc.api_base(), "velmarix-client/test",
                                {service::Credentials::Stored{std::make_shared<service::testing::MemoryTokenStore>()}});
    ASSERT_TRUE(player);
    ASSERT_TRUE(service::dev_login(**player, kPlayerEmail, "0f8fad5b-d9cb-469f-a165-70867728950e", "launcher"));
    auto build = latest(**player, game_id, "stable");
    ASSERT_TRUE(build) << describe(build.error());
    platform::testing::TempDir dir;
    service::RemoteSource source(**player, build->manifest.build_id);
    // The install time is only printed, not asserted.
    const auto begun = std::chrono::steady_clock::now();
    auto report = install::install_build(dir.path() / "lantern-drift", *build, source, {.channel = "stable"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_TRUE(report) << describe(report.error());
    auto meta = svc.client().Get("/v1/meta");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->status, 200);
    const int threads = threads_of(svc.pid());
    std::printf("%d holders (%s): installed in %.2f s; the service has %d threads\n", kHolders, c.name, seconds,
                threads);
    // Every non-reading holder must still have been sent a 200 for its chunk.
    if (readers_of_none) EXPECT_EQ(readers_of_none->count("HTTP/1.1 200"), kHolders);
    // A thread a connection would be hundreds.
    EXPECT_LT(threads, 100);
    // The service must still be running after the holders and the install.
    ASSERT_TRUE(svc.running());
  }
}

}  // namespace
}  // namespace velmarix::local_service
