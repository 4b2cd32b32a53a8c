// Installing seeded games from the service with the client's remote chunk
// source and its real install engine, the storage addresses behind it, and
// who may install what.
#include <set>

#include "content/hash_file.hpp"
#include "content/manifest.hpp"
#include "install/install.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "service/remote.hpp"
#include "service/storage.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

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
    service::RemoteSource source(*player, first->manifest.build_id);
    auto report = install::install_build(dir, *first, source, {.channel = "stable"});
    ASSERT_TRUE(report) << describe(report.error());
    EXPECT_EQ(report->chunks_downloaded, first->manifest.chunks.size());
  }
  auto script = content::hash_file(dir / "run.sh");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, content::find_file(first->manifest, "run.sh")->hash);
  EXPECT_EQ(content::find_file(first->manifest, "run.sh")->mode, content::FileMode::Exec);

  // The creator moves the beta build onto stable; the update fetches only
  // the chunks the installed build lacks.
  auto creator = f.signed_in(kCreatorEmail);
  auto beta = service::get_channel_build(*creator, game_id, "beta", "linux-x86_64");
  ASSERT_TRUE(beta) << describe(beta.error());
  auto promoted = service::promote_build(*creator, beta->build_id, "stable");
  ASSERT_TRUE(promoted) << describe(promoted.error());
  EXPECT_EQ(promoted->previous_build_id, first->manifest.build_id);

  auto second = latest(*player, game_id, "stable");
  ASSERT_TRUE(second) << describe(second.error());
  EXPECT_EQ(second->manifest.version, "1.1.0");
  std::set<std::string> had;
  for (const auto& c : first->manifest.chunks) had.insert(c.hash);
  std::uint64_t new_chunks = 0, new_bytes = 0;
  for (const auto& c : second->manifest.chunks) {
    if (!had.contains(c.hash)) {
      ++new_chunks;
      new_bytes += c.stored_size;
    }
  }
  ASSERT_GT(new_chunks, 0u);
  ASSERT_LT(new_chunks, second->manifest.chunks.size());
  service::RemoteSource source(*player, second->manifest.build_id);
  auto report = install::install_build(dir, *second, source, {.channel = "stable"});
  ASSERT_TRUE(report) << describe(report.error());
  EXPECT_EQ(report->kind, install::InstallKind::Update);
  EXPECT_EQ(report->chunks_downloaded, new_chunks);
  EXPECT_EQ(report->bytes_downloaded, new_bytes);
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
    if (!c.allowed) {
      ASSERT_FALSE(build);
      EXPECT_EQ(describe(build.error()),
                "#12 server refused the request (403 forbidden): this account may not install this game");
      continue;
    }
    ASSERT_TRUE(build) << describe(build.error());
    EXPECT_TRUE(service::get_build_manifest(*api, build->build_id));
  }

  // A build asked for by its id is refused the same way, manifest and
  // chunk addresses alike.
  auto owner = f.signed_in(kPlayerEmail);
  auto ash_stable = service::get_channel_build(*owner, ash, "stable", "linux-x86_64");
  ASSERT_TRUE(ash_stable) << describe(ash_stable.error());
  auto ash_manifest = service::get_build_manifest(*owner, ash_stable->build_id);
  ASSERT_TRUE(ash_manifest);
  const std::vector<std::string> chunk = {content::parse_manifest(ash_manifest->manifest)->chunks.front().hash};
  auto other = f.signed_in("kai@velmarix.local");
  const std::string refused = "#12 server refused the request (403 forbidden): this account may not install this build";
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
  const std::string foreign(64, 'a');
  const std::vector<std::string> asked = {hash, foreign, "../../secret"};
  auto urls = service::download_urls(*player, m->manifest.build_id, asked);
  ASSERT_TRUE(urls) << describe(urls.error());
  // Only the build's own chunks get an address.
  ASSERT_EQ(urls->urls.size(), 1u);
  const std::string url = urls->urls.at(hash);

  auto body = service::storage_get(*player, url, 1 << 24);
  ASSERT_TRUE(body && *body) << (body ? "refused" : describe(body.error()));
  EXPECT_EQ((*body)->size(), m->manifest.chunks.front().stored_size);

  // Another chunk under the same signature, a changed expiry or signature,
  // and an upload to a download address are all refused.
  std::string other = url;
  other.replace(other.find(hash), 64, foreign);
  std::string later = url;
  later.replace(later.find("expires=") + 8, 1, "9");
  std::string forged = url;
  forged.back() = forged.back() == '0' ? '1' : '0';
  for (const auto& bad : {other, later, forged}) {
    auto refused = service::storage_get(*player, bad, 1 << 24);
    ASSERT_TRUE(refused) << describe(refused.error());
    EXPECT_FALSE(*refused) << bad;
  }
  auto put = service::storage_put(*player, url, std::vector<std::byte>(10));
  ASSERT_TRUE(put);
  EXPECT_FALSE(*put);

  f.advance(901);
  auto expired = service::storage_get(*player, url, 1 << 24);
  ASSERT_TRUE(expired);
  EXPECT_FALSE(*expired);

  // Without signing in there is no build and no address.
  auto anonymous = service::get_channel_build(*f.anonymous(), game_id, "stable", "linux-x86_64");
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().kind(), content::DepotError::Kind::Auth);
  auto none = service::get_channel_build(*player, game_id, "stable", "windows-x86_64");
  ASSERT_FALSE(none);
  EXPECT_EQ(describe(none.error()),
            "#12 server refused the request (404 not_found): this game has no build on that channel for that platform");
}

}  // namespace
}  // namespace velmarix::local_service
