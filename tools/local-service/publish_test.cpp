// Publishing a folder as a new build through the client's remote publish
// sink, then installing it as a player.
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/uuid.hpp"
#include "content/hash_file.hpp"
#include "content/store.hpp"
#include "install/install.hpp"
#include "local-service/build_reviews.hpp"
#include "local-service/chunk_files.hpp"
#include "local-service/options.hpp"
#include "local-service/publish_rules.hpp"
#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/scanned_folder.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "platform/file.hpp"
#include "publish/build.hpp"
#include "service/remote.hpp"
#include "service/storage.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::scan_folder;
using testing::ServiceFixture;
using testing::stored_chunk;

service::Tool tool() { return {"launcher", "0.1.0", "linux"}; }

// Declares, uploads and finalizes a build of the game as `api`'s account; the
// ready build's id.
std::string ready_build(const ServiceFixture& f, const service::ApiClient& api, const std::string& game_id,
                        const std::string& channel, const std::string& platform = "linux-x86_64",
                        const std::string& version = "0.1.0") {
  auto build = scan_folder(f.root() / ("folder-" + game_id), game_id, platform, version);
  service::RemoteSink sink(api, channel, "2026-01", tool());
  auto missing = sink.declare(build.manifest_json);
  if (!missing) {
    ADD_FAILURE() << describe(missing.error());
    return {};
  }
  for (const auto& hash : *missing) EXPECT_TRUE(sink.upload(hash, stored_chunk(build, hash)));
  auto done = sink.finalize();
  if (!done) {
    ADD_FAILURE() << describe(done.error());
    return {};
  }
  return done->build_id;
}

void run_sql(const ServiceFixture& f, const std::string& sql, const std::vector<std::string>& params = {}) {
  testing::database_run(f.root() / "data" / "velmarix.db", sql, params);
}

// `velmarix-local-service review ARGS` on the fixture's data folder: the exit
// code, a space, and what it printed.
std::string review_command(const ServiceFixture& f, std::vector<std::string> args) {
  args.insert(args.end(), {"--data-dir", (f.root() / "data").string()});
  std::ostringstream out, err;
  const int code = run_review_command(
      args, [](std::string_view) { return std::optional<std::string>(); }, out, err);
  return std::to_string(code) + " " + out.str() + err.str();
}

template <typename T>
std::string outcome(const content::Result<T>& r) {
  return r ? "accepted" : describe(r.error());
}

TEST(PublishTest, a_published_folder_installs_for_a_member_of_its_studio_only) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  auto game = service::get_publish_game(*creator, "hollow-signal");
  ASSERT_TRUE(game) << describe(game.error());
  EXPECT_EQ(game->status, "draft");
  auto build = scan_folder(f.root() / "folder", game->id);

  service::RemoteSink sink(*creator, "stable", "2026-01", tool());
  auto missing = sink.declare(build.manifest_json);
  ASSERT_TRUE(missing) << describe(missing.error());
  EXPECT_EQ(missing->size(), build.manifest.chunks.size());
  for (const auto& hash : *missing) {
    auto up = sink.upload(hash, stored_chunk(build, hash));
    ASSERT_TRUE(up) << describe(up.error());
  }
  auto done = sink.finalize();
  ASSERT_TRUE(done) << describe(done.error());
  EXPECT_EQ(done->status, "ready");
  EXPECT_EQ(done->manifest_id, content::compute_manifest_id(build.manifest_json));
  auto promoted = service::promote_build(*creator, done->build_id, "stable");
  ASSERT_TRUE(promoted) << describe(promoted.error());
  EXPECT_FALSE(promoted->previous_build_id);

  // A restart keeps the build. The game is a draft: a player gets nothing
  // of it, a member of its studio installs it.
  f.restart();
  EXPECT_FALSE(f.service().seeded());
  auto player = f.signed_in(kPlayerEmail);
  const std::string refused = "#12 server refused the request (403 forbidden): this account may not install this ";
  EXPECT_EQ(outcome(service::get_channel_build(*player, game->id, "stable", "linux-x86_64")), refused + "game");
  EXPECT_EQ(outcome(service::get_build_manifest(*player, build.manifest.build_id)), refused + "build");
  EXPECT_EQ(outcome(service::download_urls(*player, build.manifest.build_id,
                                           std::vector<std::string>{build.manifest.chunks.front().hash})),
            refused + "build");
  auto member = f.signed_in(kCreatorEmail);
  auto channel = service::get_channel_build(*member, game->id, "stable", "linux-x86_64");
  ASSERT_TRUE(channel) << describe(channel.error());
  EXPECT_EQ(channel->build_id, build.manifest.build_id);
  auto envelope = service::get_build_manifest(*member, channel->build_id);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->manifest, build.manifest_json);
  auto keys = content::trusted_keys();
  ASSERT_TRUE(keys);
  auto verified = content::verify_manifest_for(*envelope, *keys, game->id, channel->build_id);
  ASSERT_TRUE(verified) << describe(verified.error());
  service::RemoteSource source(*member, channel->build_id);
  const auto dir = f.root() / "games" / "hollow-signal";
  auto report = install::install_build(dir, *verified, source, {.channel = "stable"});
  ASSERT_TRUE(report) << describe(report.error());
  EXPECT_EQ(*content::hash_file(dir / "data" / "level.bin"),
            *content::hash_file(f.root() / "folder" / "data" / "level.bin"));
}

TEST(PublishTest, the_storage_keeps_only_bodies_that_match_the_declared_chunk) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  auto game = service::get_publish_game(*creator, "hollow-signal");
  ASSERT_TRUE(game);
  auto build = scan_folder(f.root() / "folder", game->id);
  service::RemoteSink sink(*creator, "beta", "2026-01", tool());
  auto missing = sink.declare(build.manifest_json);
  ASSERT_TRUE(missing && !missing->empty());
  const std::string hash = missing->front();
  auto urls = service::upload_urls(*creator, build.manifest.build_id, std::vector<std::string>{hash});
  ASSERT_TRUE(urls) << describe(urls.error());
  const std::string url = urls->urls.at(hash);

  // Another chunk's body under this address, and the right one cut short.
  auto good = stored_chunk(build, hash);
  auto other = content::compress_chunk(std::vector<std::byte>(good.size(), std::byte{7})).value();
  auto wrong = service::storage_put(*creator, url, other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(describe(wrong.error()), "#11 network error: storage answered 422");
  auto cut = service::storage_put(*creator, url, std::span(good).first(good.size() - 1));
  ASSERT_FALSE(cut);

  // Finalizing before every chunk is stored is refused; the build stays open.
  auto early = sink.finalize();
  ASSERT_FALSE(early);
  EXPECT_EQ(describe(early.error()),
            "#12 server refused the request (409 chunks_missing): " + std::to_string(missing->size()) +
                " chunks of this build are not uploaded yet");
  // Uploads of one chunk at once (a publisher that retries while its first
  // attempt still runs) all count as stored and leave one whole body.
  std::vector<std::thread> uploads;
  std::atomic<int> stored{0};
  for (int i = 0; i < 8; ++i) {
    uploads.emplace_back([&] {
      auto r = service::storage_put(*creator, url, good);
      if (r && *r) ++stored;
    });
  }
  for (auto& t : uploads) t.join();
  EXPECT_EQ(stored.load(), 8);
  auto download = service::storage_get(*creator, url.substr(0, url.find('?')), 1 << 24);
  ASSERT_TRUE(download);
  EXPECT_FALSE(*download);  // an upload address is no download address
  auto finalized = sink.finalize();
  ASSERT_FALSE(finalized);  // the other chunks are still missing
  for (const auto& h : *missing) {
    if (h != hash) {
      ASSERT_TRUE(sink.upload(h, stored_chunk(build, h)));
    }
  }
  finalized = sink.finalize();
  ASSERT_TRUE(finalized) << describe(finalized.error());
  auto urls_down = service::download_urls(*creator, build.manifest.build_id, std::vector<std::string>{hash});
  ASSERT_TRUE(urls_down && urls_down->urls.size() == 1);
  auto body = service::storage_get(*creator, urls_down->urls.at(hash), 1 << 24);
  ASSERT_TRUE(body && *body);
  EXPECT_EQ(**body, good);
}

// Every chunk upload reads its build's row. A row that held the manifest
// (up to 8 MiB of text) made each upload walk the text's overflow pages to
// reach the columns after it, so a publication slowed with the square of its
// files. However large the manifest, no table an upload reads holds text
// that overflows its page.
TEST(PublishTest, a_large_manifest_overflows_no_table_a_chunk_upload_reads) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  auto game = service::get_publish_game(*creator, "hollow-signal");
  ASSERT_TRUE(game);
  const auto root = f.root() / "many-files";
  std::filesystem::create_directories(root);
  std::ofstream(root / "run.sh") << "#!/bin/sh\n";
  for (int i = 0; i < 1500; ++i) std::ofstream(root / ("file-" + std::to_string(i) + ".txt")) << "file " << i << "\n";
  publish::BuildInput input;
  input.game_id = game->id;
  input.platform = "linux-x86_64";
  input.version = "0.2.0";
  input.exe = "run.sh";
  auto build = publish::build_manifest(root, input, {}, nullptr);
  ASSERT_TRUE(build) << describe(build.error());
  ASSERT_GT(build->manifest_json.size(), 100'000u);
  service::RemoteSink sink(*creator, "beta", "2026-01", tool());
  auto missing = sink.declare(build->manifest_json);
  ASSERT_TRUE(missing && !missing->empty());
  ASSERT_TRUE(sink.upload(missing->front(), stored_chunk(*build, missing->front())));

  std::set<std::string> overflowing;
  for (const auto& row : testing::database_rows(f.root() / "data" / "velmarix.db",
                                                "SELECT DISTINCT name FROM dbstat WHERE pagetype = 'overflow'")) {
    overflowing.insert(row.at(0));
  }
  EXPECT_TRUE(overflowing.contains("build_manifests"));
  for (const char* table :
       {"builds", "build_chunks", "games", "studios", "studio_members", "chunk_owners", "upload_progress"}) {
    EXPECT_FALSE(overflowing.contains(table)) << table;
  }
}

TEST(PublishTest, only_members_of_the_studio_publish) {
  ServiceFixture f;
  const std::string game_id = testing::seeded_game_id(f, "hollow-signal");
  auto player = f.signed_in(kPlayerEmail);
  auto lookup = service::get_publish_game(*player, "hollow-signal");
  ASSERT_FALSE(lookup);
  EXPECT_EQ(describe(lookup.error()),
            "#12 server refused the request (403 forbidden): you do not publish builds for this game's studio");
  auto build = scan_folder(f.root() / "folder", game_id);
  service::RemoteSink sink(*player, "stable", "2026-01", tool());
  auto declared = sink.declare(build.manifest_json);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().kind(), content::DepotError::Kind::Server);

  // A declaration of another game's manifest, or without the charter signed.
  auto creator = f.signed_in(kCreatorEmail);
  const std::string other_game = testing::seeded_game_id(f, "ash-garden");
  auto body = [&](bool all_signed) {
    nlohmann::json commitments = nlohmann::json::array();
    for (int i = 0; i < 7; ++i) commitments.push_back(all_signed || i < 6);
    return nlohmann::json{{"channel", "stable"},
                          {"charter", {{"commitments", commitments}, {"version", "2026-01"}}},
                          {"manifest", build.manifest_json},
                          {"tool", {{"name", "launcher"}, {"os", "linux"}, {"version", "0.1.0"}}}};
  };
  auto foreign = service::declare_build(*creator, other_game, body(true));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(describe(foreign.error()),
            "#12 server refused the request (422 invalid_manifest): the manifest names another game");
  auto unsigned_charter = service::declare_build(*creator, game_id, body(false));
  ASSERT_FALSE(unsigned_charter);
  EXPECT_EQ(describe(unsigned_charter.error()),
            "#12 server refused the request (422 charter_incomplete): Sign every commitment to continue.");
}

TEST(PublishTest, a_build_left_uploading_by_a_stopped_service_resumes_without_its_half_written_files) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game_id = testing::seeded_game_id(f, "hollow-signal");
  auto build = scan_folder(f.root() / "folder", game_id);
  std::vector<std::string> missing;
  {
    service::RemoteSink sink(*creator, "beta", "2026-01", tool());
    auto declared = sink.declare(build.manifest_json);
    ASSERT_TRUE(declared) << describe(declared.error());
    ASSERT_GE(declared->size(), 2u);
    missing = *declared;
    ASSERT_TRUE(sink.upload(missing[0], stored_chunk(build, missing[0])));
    ASSERT_TRUE(sink.upload(missing.back(), stored_chunk(build, missing.back())));
  }
  // A chunk's records are made while its file is flushed: a stop between the
  // two leaves a chunk recorded as the studio's without its file, which must
  // count as missing and be taken again.
  ASSERT_TRUE(std::filesystem::remove(f.root() / "data" / "chunks" / missing.back().substr(0, 2) / missing.back()));
  // What writes cut short by the stop leave: a chunk's body and a
  // declaration's that were still arriving, and where a service of an
  // earlier version left them (beside the chunk, in the chunk store's room,
  // beside a clip).
  const std::filesystem::path leftovers[] = {
      f.root() / "data" / "incoming" / (missing.back() + ".5e1f.tmp"),
      f.root() / "data" / "incoming" / "body.5e1f.tmp",
      f.root() / "data" / "chunks" / missing.back().substr(0, 2) / (missing.back() + ".5e1f.tmp"),
      f.root() / "data" / "chunks" / "incoming" / "body.5e1f.tmp",
      f.root() / "data" / "media" / "0b9e6a0e-35a4-4c44-9d5c-5a4a7bde1b3c.5e1f.tmp",
  };
  for (const auto& leftover : leftovers) {
    std::filesystem::create_directories(leftover.parent_path());
    std::ofstream(leftover) << "half a body";
  }
  f.restart();
  for (const auto& leftover : leftovers) EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;

  creator = f.signed_in(kCreatorEmail);  // the restarted service listens on new ports
  service::RemoteSink resumed(*creator, "beta", "2026-01", tool());
  auto rest = resumed.declare(build.manifest_json);
  ASSERT_TRUE(rest) << describe(rest.error());
  EXPECT_EQ(*rest, std::vector<std::string>(missing.begin() + 1, missing.end()));
  for (const auto& hash : *rest) ASSERT_TRUE(resumed.upload(hash, stored_chunk(build, hash)));
  auto done = resumed.finalize();
  ASSERT_TRUE(done) << describe(done.error());
  EXPECT_EQ(done->status, "ready");
}

// Declarations whose bodies arrive slowly (at the pace the service lets
// through) hold no slot for large bodies while they arrive: as many of them
// as there are slots keep no other declaration waiting.
TEST(PublishTest, slow_declarations_keep_no_other_declaration_waiting) {
  ServiceFixture f;
  const std::string game_id = testing::seeded_game_id(f, "hollow-signal");
  const std::string token = testing::dev_access_token(f, kCreatorEmail);
  const std::filesystem::path incoming = f.root() / "data" / "incoming";
  const auto arriving = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(incoming, ec)) n += entry.path().extension() == ".tmp";
    return n;
  };

  // As many as the service has slots (4), each sending 32 KiB every tenth
  // of a second after a first MiB: faster than the pace the service asks
  // for, and slow enough to last far longer than the 30 s a request waits
  // for a slot.
  constexpr int kSlow = 4;
  struct Slow {
    std::vector<int> fds;
    std::atomic<bool> done{false};
    std::thread trickle;
    ~Slow() {
      done = true;
      if (trickle.joinable()) trickle.join();
      for (int fd : fds) ::close(fd);
    }
  } slow;
  const std::string head =
      "POST /v1/games/" + game_id + "/builds HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(16u << 20) + "\r\n\r\n{\"manifest\":\"";
  for (int i = 0; i < kSlow; ++i) {
    slow.fds.push_back(testing::connect_loopback(testing::port_of(f.service().api_base())));
    testing::send_text(slow.fds.back(), head + std::string(1u << 20, 'm'));
  }
  slow.trickle = std::thread([&slow] {
    const std::string piece(32u << 10, 'm');
    // A round each tenth of a second from the start, whatever the thread was
    // kept from: behind, it catches up instead of falling below the pace.
    const auto begun = std::chrono::steady_clock::now();
    for (int round = 0; round < 470 && !slow.done; ++round) {
      std::this_thread::sleep_until(begun + round * std::chrono::milliseconds(100));
      for (int fd : slow.fds) testing::send_text(fd, piece);
    }
  });
  for (int i = 0; i < 12000 && arriving() < kSlow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(arriving(), static_cast<std::size_t>(kSlow));

  auto build = scan_folder(f.root() / "folder", game_id);
  const nlohmann::json declaration = {{"manifest", build.manifest_json},
                                      {"channel", "beta"},
                                      {"charter",
                                       {{"version", "2026-01"}, {"commitments", std::vector<bool>(7, true)}}},
                                      {"tool", {{"name", "launcher"}, {"version", "0.1.0"}, {"os", "linux"}}}};
  // Answered by the route, not after the wait for a slot (30 s) with 503.
  httplib::Client client = f.raw_api();
  client.set_read_timeout(std::chrono::seconds(120));
  auto whole = client.Post("/v1/games/" + game_id + "/builds", {{"Authorization", "Bearer " + token}},
                           declaration.dump(), "application/json");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200) << whole->body;
  EXPECT_EQ(nlohmann::json::parse(whole->body, nullptr, false)["missing"].size(), build.manifest.chunks.size())
      << whole->body;

  // Cut off, the slow bodies leave no file behind.
  slow.done = true;
  slow.trickle.join();
  for (int fd : slow.fds) ::shutdown(fd, SHUT_RDWR);
  for (int i = 0; i < 12000 && arriving() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(arriving(), 0u);
}

TEST(PublishTest, an_upload_nobody_finishes_is_abandoned_after_a_day_or_for_a_newer_build) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game_id = testing::seeded_game_id(f, "hollow-signal");
  auto listed = [&] {
    std::vector<std::string> out;
    auto list = service::request_json(*creator, "GET", "/v1/workshop/games/" + game_id + "/builds", std::nullopt);
    EXPECT_TRUE(list) << describe(list.error());
    if (list) {
      for (const auto& b : (*list)["items"])
        out.push_back(b["id"].get<std::string>() + " " + b["status"].get<std::string>());
    }
    return out;
  };
  auto declare = [&](const std::string& folder, const std::string& platform) {
    auto build = scan_folder(f.root() / folder, game_id, platform);
    service::RemoteSink sink(*creator, "beta", "2026-01", tool());
    EXPECT_TRUE(sink.declare(build.manifest_json));
    return build;
  };

  // Left by a service that stopped: still resumable after the restart, then
  // abandoned once a day has passed.
  auto first = declare("first", "linux-x86_64");
  const std::string& id = first.manifest.build_id;
  f.restart();
  creator = f.signed_in(kCreatorEmail);
  EXPECT_EQ(listed(), std::vector<std::string>{id + " uploading"});
  f.advance(24 * 3600);
  EXPECT_EQ(listed(), std::vector<std::string>{});
  service::RemoteSink again(*creator, "beta", "2026-01", tool());
  auto redeclared = again.declare(first.manifest_json);
  ASSERT_FALSE(redeclared);
  EXPECT_EQ(describe(redeclared.error()),
            "#12 server refused the request (409 conflict): a build with this id already exists");

  // A newer build of the game for the same platform replaces an unfinished
  // one at once; one for another platform does not.
  auto older = declare("older", "linux-x86_64");
  auto mac = declare("mac", "macos-arm64");
  auto newer = declare("newer", "linux-x86_64");
  EXPECT_EQ(listed(),
            (std::vector<std::string>{newer.manifest.build_id + " uploading", mac.manifest.build_id + " uploading"}));
  auto urls = service::upload_urls(*creator, older.manifest.build_id,
                                   std::vector<std::string>{older.manifest.chunks.front().hash});
  ASSERT_FALSE(urls);
  EXPECT_EQ(describe(urls.error()),
            "#12 server refused the request (409 conflict): the build is no longer open for uploads");
  auto finalized = service::request_json(*creator, "POST", "/v1/builds/" + older.manifest.build_id + "/finalize",
                                         nlohmann::json::object());
  ASSERT_FALSE(finalized);
  EXPECT_EQ(describe(finalized.error()),
            "#12 server refused the request (409 conflict): the upload of this build was "
            "abandoned; publish it as a new build");
}

TEST(PublishTest, an_upload_goes_on_while_its_chunks_arrive_and_beside_another_channel) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game_id = testing::seeded_game_id(f, "hollow-signal");
  auto status = [&](const std::string& build_id) {
    auto r = service::request_json(*creator, "GET", "/v1/builds/" + build_id, std::nullopt);
    return r ? (*r)["status"].get<std::string>() : describe(r.error());
  };
  auto build = scan_folder(f.root() / "beta", game_id);
  service::RemoteSink beta(*creator, "beta", "2026-01", tool());
  auto missing = beta.declare(build.manifest_json);
  ASSERT_TRUE(missing) << describe(missing.error());
  ASSERT_GE(missing->size(), 2u);

  // A Demo of the same platform, declared while the Beta uploads.
  auto demo_build = scan_folder(f.root() / "demo", game_id);
  service::RemoteSink demo(*creator, "demo", "2026-01", tool());
  ASSERT_TRUE(demo.declare(demo_build.manifest_json));
  EXPECT_EQ(status(build.manifest.build_id), "uploading");

  // A chunk 20 hours in keeps the Beta open past a day; the Demo, which got
  // none, is abandoned a day after it was declared.
  f.advance(20 * 3600);
  ASSERT_TRUE(beta.upload(missing->front(), stored_chunk(build, missing->front())));
  f.advance(20 * 3600);
  EXPECT_EQ(status(build.manifest.build_id), "uploading");
  EXPECT_EQ(status(demo_build.manifest.build_id), "abandoned");
  for (std::size_t i = 1; i < missing->size(); ++i) {
    ASSERT_TRUE(beta.upload((*missing)[i], stored_chunk(build, (*missing)[i]))) << i;
  }
  auto done = beta.finalize();
  ASSERT_TRUE(done) << describe(done.error());
  EXPECT_EQ(done->status, "ready");

  // Without a chunk for a day, it would have been abandoned.
  auto idle = scan_folder(f.root() / "idle", game_id, "linux-x86_64", "0.2.0");
  service::RemoteSink idle_sink(*creator, "beta", "2026-01", tool());
  ASSERT_TRUE(idle_sink.declare(idle.manifest_json));
  f.advance(24 * 3600);
  EXPECT_EQ(status(idle.manifest.build_id), "abandoned");
}

TEST(PublishTest, a_studio_without_publish_access_is_refused_by_every_publishing_route_at_once) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game_id = testing::seeded_game_id(f, "hollow-signal");
  // Declared and uploaded while the studio may publish; not yet finalized.
  auto build = scan_folder(f.root() / "folder", game_id);
  service::RemoteSink sink(*creator, "stable", "2026-01", tool());
  auto missing = sink.declare(build.manifest_json);
  ASSERT_TRUE(missing) << describe(missing.error());
  for (const auto& hash : *missing) ASSERT_TRUE(sink.upload(hash, stored_chunk(build, hash)));
  const std::string& build_id = build.manifest.build_id;
  const nlohmann::json token = {{"name", "CI"}, {"channel", "beta"}, {"expires_in_days", 30}};

  for (const char* status : {"none", "requested", "rejected", "revoked"}) {
    SCOPED_TRACE(status);
    run_sql(f, "UPDATE studios SET publish_access = ? WHERE slug = 'emberlight'", {status});
    const std::string closed = std::string(
                                   "#12 server refused the request (403 publish_closed): your studio isn't "
                                   "allowed to publish builds (its publish access is ") +
                               status + ")";
    EXPECT_EQ(outcome(service::get_publish_game(*creator, "hollow-signal")), closed);
    service::RemoteSink again(*creator, "stable", "2026-01", tool());
    EXPECT_EQ(outcome(again.declare(scan_folder(f.root() / "other", game_id).manifest_json)), closed);
    EXPECT_EQ(outcome(service::upload_urls(*creator, build_id, *missing)), closed);
    EXPECT_EQ(outcome(sink.finalize()), closed);
    EXPECT_EQ(outcome(service::promote_build(*creator, build_id, "stable")), closed);
    EXPECT_EQ(outcome(service::request_json(*creator, "POST", "/v1/games/" + game_id + "/publish-tokens", token)),
              closed);
  }

  run_sql(f, "UPDATE studios SET publish_access = 'approved' WHERE slug = 'emberlight'");
  auto done = sink.finalize();
  ASSERT_TRUE(done) << describe(done.error());
  EXPECT_EQ(outcome(service::promote_build(*creator, build_id, "stable")), "accepted");
}

TEST(PublishTest, a_chunk_counts_as_present_only_for_the_studio_that_stored_it) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  // Ash Garden's build, which Tin Lantern's owner neither made nor bought.
  const std::string ash = testing::seeded_game_id(f, "ash-garden");
  auto channel = service::get_channel_build(*creator, ash, "stable", "linux-x86_64");
  ASSERT_TRUE(channel) << describe(channel.error());
  auto envelope = service::get_build_manifest(*creator, channel->build_id);
  ASSERT_TRUE(envelope) << describe(envelope.error());
  std::vector<std::string> all;
  const content::Manifest seeded = content::parse_manifest(envelope->manifest).value();
  for (const auto& c : seeded.chunks) all.push_back(c.hash);
  auto copy_for = [&](const std::string& game_id) {
    content::Manifest m = seeded;
    m.game_id = game_id;
    m.build_id = base::new_uuid_v4();
    return std::pair{m, content::manifest_to_json(m).value()};
  };

  // Its own studio declares the same content again: nothing to upload.
  auto [again, again_text] = copy_for(ash);
  service::RemoteSink own(*creator, "beta", "2026-01", tool());
  auto none = own.declare(again_text);
  ASSERT_TRUE(none) << describe(none.error());
  EXPECT_EQ(*none, std::vector<std::string>{});

  // Another studio names those hashes in a build of its game: every chunk is
  // missing, so the build cannot be finalized, until it uploads the bodies.
  const std::string comets = service::get_publish_game(*owner, "paper-comets").value().id;
  auto [copy, copy_text] = copy_for(comets);
  service::RemoteSink other(*owner, "beta", "2026-01", tool());
  auto missing = other.declare(copy_text);
  ASSERT_TRUE(missing) << describe(missing.error());
  EXPECT_EQ(*missing, all);
  auto early = other.finalize();
  ASSERT_FALSE(early);
  EXPECT_EQ(describe(early.error()), "#12 server refused the request (409 chunks_missing): " +
                                         std::to_string(all.size()) + " chunks of this build are not uploaded yet");
  auto urls = service::download_urls(*owner, copy.build_id, all);
  ASSERT_FALSE(urls);
  EXPECT_EQ(describe(urls.error()), "#12 server refused the request (404 not_found): no ready build with this id");
  const auto stored = [&](const std::string& hash) {
    auto file = platform::File::open_read(f.root() / "data" / "chunks" / hash.substr(0, 2) / hash);
    std::string text;
    if (auto read = file ? file->read_to_end(64u << 20) : std::unexpected(file.error()); read) text = std::move(*read);
    EXPECT_FALSE(text.empty()) << hash;
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(bytes, bytes + text.size());
  };
  for (const auto& hash : all) {
    auto up = other.upload(hash, stored(hash));
    ASSERT_TRUE(up) << describe(up.error());
  }
  // Now that this studio has stored it too, the storage takes it no more.
  auto address = service::upload_urls(*owner, copy.build_id, std::vector<std::string>{all.front()});
  ASSERT_TRUE(address) << describe(address.error());
  const auto body = stored(all.front());
  auto stored_again =
      f.raw_api().Put(address->urls.at(all.front()).substr(f.service().api_base().size()),
                      reinterpret_cast<const char*>(body.data()), body.size(), "application/octet-stream");
  ASSERT_TRUE(stored_again);
  EXPECT_EQ(stored_again->status, 409);
  EXPECT_NE(stored_again->body.find("the chunk is already stored"), std::string::npos) << stored_again->body;
  auto done = other.finalize();
  ASSERT_TRUE(done) << describe(done.error());
  EXPECT_EQ(done->status, "ready");
}

TEST(PublishTest, upload_addresses_handed_out_before_a_revoke_no_longer_store_anything) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game_id = testing::seeded_game_id(f, "hollow-signal");
  auto build = scan_folder(f.root() / "folder", game_id);
  service::RemoteSink sink(*creator, "beta", "2026-01", tool());
  auto missing = sink.declare(build.manifest_json);
  ASSERT_TRUE(missing && missing->size() >= 2) << (missing ? "" : describe(missing.error()));
  auto urls = service::upload_urls(*creator, build.manifest.build_id, *missing);
  ASSERT_TRUE(urls) << describe(urls.error());
  auto put = [&](const std::string& hash) {
    // False: the storage refused the address.
    auto r = service::storage_put(*creator, urls->urls.at(hash), stored_chunk(build, hash));
    return r ? (*r ? "stored" : "refused") : describe(r.error());
  };
  struct Case {
    const char* revoke;
    const char* restore;
  };
  const Case cases[] = {
      {"UPDATE studios SET publish_access = 'revoked' WHERE slug = 'emberlight'",
       "UPDATE studios SET publish_access = 'approved' WHERE slug = 'emberlight'"},
      {"UPDATE studio_members SET role = 'marketing' WHERE user_id = (SELECT id FROM users WHERE email = "
       "'creator@velmarix.local') AND studio_id = (SELECT id FROM studios WHERE slug = 'emberlight')",
       "UPDATE studio_members SET role = 'owner' WHERE user_id = (SELECT id FROM users WHERE email = "
       "'creator@velmarix.local') AND studio_id = (SELECT id FROM studios WHERE slug = 'emberlight')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revoke);
    run_sql(f, c.revoke);
    EXPECT_EQ(put(missing->front()), "refused");
    run_sql(f, c.restore);
  }
  EXPECT_FALSE(
      std::filesystem::exists(f.root() / "data" / "chunks" / missing->front().substr(0, 2) / missing->front()));
  EXPECT_EQ(put(missing->front()), "stored");
}

TEST(PublishTest, curation_locks_stable_for_every_platform_of_a_game_with_a_stable_build) {
  ServiceFixture f;
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  const std::string locked =
      "#12 server refused the request (409 curation_locked): this game is in curation: its Stable build cannot be "
      "replaced until it is released";
  for (const char* slug : {"glass-harbor", "salt-and-signal"}) {  // in review, accepted
    SCOPED_TRACE(slug);
    const std::string game = service::get_publish_game(*owner, slug).value().id;
    // The first Stable build is the one the curators see; no other platform
    // joins it, and none replaces it; Beta stays open.
    EXPECT_EQ(outcome(service::promote_build(*owner, ready_build(f, *owner, game, "stable"), "stable")), "accepted");
    const std::string mac = ready_build(f, *owner, game, "stable", "macos-arm64");
    EXPECT_EQ(outcome(service::promote_build(*owner, mac, "stable")), locked);
    EXPECT_EQ(outcome(service::promote_build(*owner, ready_build(f, *owner, game, "stable"), "stable")), locked);
    EXPECT_EQ(outcome(service::promote_build(*owner, mac, "beta")), "accepted");
  }
}

TEST(PublishTest, a_scheduled_release_holds_for_every_rule_once_its_time_has_come) {
  ServiceFixture f;
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  auto player = f.signed_in(kPlayerEmail);
  // Salt and Signal is accepted and released in five days; nobody reads a
  // page in between.
  const std::string game = service::get_publish_game(*owner, "salt-and-signal").value().id;
  EXPECT_EQ(outcome(service::promote_build(*owner, ready_build(f, *owner, game, "stable"), "stable")), "accepted");
  EXPECT_EQ(outcome(service::promote_build(*owner, ready_build(f, *owner, game, "demo"), "demo")), "accepted");
  const std::string next = ready_build(f, *owner, game, "stable");
  EXPECT_EQ(outcome(service::promote_build(*owner, next, "stable")),
            "#12 server refused the request (409 curation_locked): this game is in curation: its Stable build cannot "
            "be replaced until it is released");
  EXPECT_FALSE(service::get_channel_build(*player, game, "demo", "linux-x86_64"));

  f.advance(6 * 86400);
  EXPECT_EQ(outcome(service::get_channel_build(*player, game, "demo", "linux-x86_64")), "accepted");
  EXPECT_EQ(outcome(service::promote_build(*owner, next, "stable")), "accepted");
  EXPECT_EQ(service::get_publish_game(*owner, "salt-and-signal").value().status, "released");
}

TEST(PublishTest, the_hold_and_the_step_up_guard_every_channel_that_reaches_players_outside_the_studio) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  std::map<std::string, std::string> game;
  for (const char* slug : {"lantern-drift", "ash-garden", "hollow-signal"})
    game[slug] = testing::seeded_game_id(f, slug);
  const std::string prefix = "#12 server refused the request ";
  const std::string hold = prefix +
                           "(403 publish_hold): publishing where players install from is on hold for this account for "
                           "now (48 hours after it was created)";
  const std::string needs_step_up =
      prefix + "(403 step_up_required): publishing where players install from needs a recent two-step sign-in";
  struct Case {
    const char* slug;
    const char* channel;
    bool guarded;
  };
  // A released game's Demo reaches every player, a free one's Beta too, a
  // paid one's Beta its buyers; a draft's channels reach only its studio.
  const Case cases[] = {
      {"lantern-drift", "stable", true}, {"lantern-drift", "demo", true},  {"lantern-drift", "beta", true},
      {"ash-garden", "beta", true},      {"hollow-signal", "beta", false}, {"hollow-signal", "demo", false},
  };
  std::map<std::pair<std::string, std::string>, std::string> builds;
  for (const auto& c : cases) builds[{c.slug, c.channel}] = ready_build(f, *creator, game[c.slug], c.channel);

  run_sql(f, "UPDATE users SET created_at = CAST(strftime('%s', 'now') AS INTEGER) - 3600 WHERE email = ?",
          {kCreatorEmail});
  auto held = service::request_json(*creator, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(held) << describe(held.error());
  EXPECT_TRUE((*held)["publish_hold_until"].is_string()) << held->dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.slug) + " " + c.channel + " held");
    auto promoted = service::promote_build(*creator, builds[{c.slug, c.channel}], c.channel);
    EXPECT_EQ(outcome(promoted), c.guarded ? hold : "accepted");
  }

  // An account with a second factor and no recent confirmation of it.
  run_sql(f, "UPDATE users SET created_at = created_at - 2 * 86400, strong_auth = 'totp' WHERE email = ?",
          {kCreatorEmail});
  auto two_step = service::request_json(*creator, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(two_step) << describe(two_step.error());
  EXPECT_TRUE((*two_step)["publish_hold_until"].is_null()) << two_step->dump();
  EXPECT_EQ((*two_step)["strong_auth"], "totp");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.slug) + " " + c.channel + " two-step");
    auto promoted = service::promote_build(*creator, builds[{c.slug, c.channel}], c.channel);
    EXPECT_EQ(outcome(promoted), c.guarded ? needs_step_up : "accepted");
  }
  // A seeded creator confirms the step-up with the creator password, which
  // the database holds only as a digest.
  auto step_up = [&](const std::string& password) {
    auto r = service::request_json(*creator, "POST", "/v1/auth/step-up", nlohmann::json{{"password", password}});
    return r ? std::string("accepted") : describe(r.error());
  };
  EXPECT_EQ(step_up("velmarix-local-staff"), prefix + "(403 step_up_required): the password is not correct");
  EXPECT_EQ(step_up(std::string(default_creator_password())), "accepted");
  const auto stored = testing::database_rows(f.root() / "data" / "velmarix.db",
                                             "SELECT password_hash FROM users WHERE email = ?", {kCreatorEmail});
  EXPECT_TRUE(stored.at(0).at(0).starts_with("pbkdf2-sha256$"));
  EXPECT_EQ(stored.at(0).at(0).find(default_creator_password()), std::string::npos);
  const std::string demo = builds[{"lantern-drift", "demo"}];
  EXPECT_EQ(outcome(service::promote_build(*creator, demo, "demo")), "accepted");
  f.advance(kStepUpLifetime + 1);
  EXPECT_EQ(outcome(service::promote_build(*creator, demo, "demo")), needs_step_up);

  // A draft that someone outside the studio owns reaches a player too.
  run_sql(f,
          "INSERT INTO library (user_id, game_id, acquisition, acquired_at) SELECT id, ?, 'creator_access', 0 FROM "
          "users WHERE email = ?",
          {game["hollow-signal"], kPlayerEmail});
  EXPECT_EQ(outcome(service::promote_build(*creator, builds[{"hollow-signal", "beta"}], "beta")), needs_step_up);
}

TEST(PublishTest, a_build_waiting_for_a_review_is_released_or_refused_by_staff) {
  ServiceFixture f;
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  const std::string comets = service::get_publish_game(*owner, "paper-comets").value().id;
  auto review = [&](const std::vector<std::string>& args) { return review_command(f, args); };

  // Paper Comets is released with a Stable build its buyer installs, which
  // a player who did not buy it may not.
  auto buyer = f.signed_in("kai@velmarix.local");
  auto seeded = service::get_channel_build(*buyer, comets, "stable", "linux-x86_64");
  ASSERT_TRUE(seeded) << describe(seeded.error());
  EXPECT_EQ(seeded->version, "1.0.0");
  auto player = f.signed_in(kPlayerEmail);
  EXPECT_FALSE(service::get_channel_build(*player, comets, "stable", "linux-x86_64"));

  // Its next Linux build replaces that one directly; the first for another
  // platform waits for a person, and waits once however often it is asked.
  EXPECT_EQ(outcome(service::promote_build(*owner, ready_build(f, *owner, comets, "stable"), "stable")), "accepted");
  const std::string mac = ready_build(f, *owner, comets, "stable", "macos-arm64");
  const std::string waits =
      "#12 server refused the request (403 review_required): the first Stable build of a "
      "released game waits for a review";
  EXPECT_EQ(outcome(service::promote_build(*owner, mac, "stable")), waits);
  EXPECT_EQ(outcome(service::promote_build(*owner, mac, "stable")), waits);
  const std::string intel = ready_build(f, *owner, comets, "stable", "macos-x86_64");
  EXPECT_EQ(outcome(service::promote_build(*owner, intel, "stable")), waits);
  const std::string listed = review({"list"});
  EXPECT_TRUE(listed.starts_with("0 " + mac + "  Paper Comets (paper-comets) 0.1.0 macos-arm64 for stable, asked "))
      << listed;
  EXPECT_NE(listed.find("\n" + intel + "  Paper Comets"), std::string::npos) << listed;

  EXPECT_EQ(review({"release", mac}), "0 Released " + mac + ".\n");
  auto live = service::get_channel_build(*buyer, comets, "stable", "macos-arm64");
  ASSERT_TRUE(live) << describe(live.error());
  EXPECT_EQ(live->build_id, mac);
  EXPECT_EQ(outcome(service::promote_build(*owner, ready_build(f, *owner, comets, "stable", "macos-arm64"), "stable")),
            "accepted");

  EXPECT_EQ(review({"refuse", intel}), "0 Refused " + intel + ".\n");
  EXPECT_EQ(outcome(service::promote_build(*owner, intel, "stable")),
            "#12 server refused the request (409 conflict): only a ready build can be promoted");
  EXPECT_EQ(review({"list"}), "0 No build waits for a review.\n");

  // A decision is taken once, on a build that waits.
  EXPECT_EQ(review({"release", mac}),
            "1 velmarix-local-service: no build waits for a review under the id " + mac + "\n");
  EXPECT_EQ(review({"release"}).substr(0, 9), "2 usage: ");
  EXPECT_EQ(review({"approve", mac}).substr(0, 9), "2 usage: ");
  EXPECT_EQ(review({"refuse", intel, "--allow-older"}).substr(0, 9), "2 usage: ");
}

// The review command opens the data folder as the service does, with the
// changes that time alone makes: one that fell due while nobody wrote (a
// game's release time passed) is stored by its decision, as by any
// transaction of the service.
TEST(PublishTest, a_review_decision_stores_what_fell_due_as_the_service_would) {
  ServiceFixture f;
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  const std::string comets = service::get_publish_game(*owner, "paper-comets").value().id;
  const std::string mac = ready_build(f, *owner, comets, "stable", "macos-arm64");
  ASSERT_FALSE(service::promote_build(*owner, mac, "stable"));  // waits for a review
  run_sql(f, "UPDATE games SET status = 'accepted', release_at = ? WHERE slug = 'hollow-signal'",
          {std::to_string(base::unix_now() - 60)});

  EXPECT_EQ(review_command(f, {"release", mac}), "0 Released " + mac + ".\n");
  EXPECT_EQ(testing::database_rows(f.root() / "data" / "velmarix.db",
                                   "SELECT status, released_at = release_at FROM games WHERE slug = 'hollow-signal'"),
            (std::vector<std::vector<std::string>>{{"released", "1"}}));
}

// A refusal keeps a build off the request's channel; it never takes from
// players a build that a channel serves them: not one the studio put onto
// Stable itself once another build was released there (the list no longer
// shows its request), nor one that Beta holds.
TEST(PublishTest, a_refusal_never_takes_a_build_off_a_channel) {
  ServiceFixture f;
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  auto buyer = f.signed_in("kai@velmarix.local");
  const std::string comets = service::get_publish_game(*owner, "paper-comets").value().id;
  auto review = [&](const std::vector<std::string>& args) { return review_command(f, args); };
  auto served = [&](const std::string& channel) {
    auto live = service::get_channel_build(*buyer, comets, channel, "macos-arm64");
    if (!live) return describe(live.error());
    auto manifest = service::get_build_manifest(*buyer, live->build_id);
    return manifest ? live->version : describe(manifest.error());
  };

  // Two builds wait; staff release the second, and the studio then puts the
  // first onto Stable itself.
  const std::string first = ready_build(f, *owner, comets, "stable", "macos-arm64", "2.0.0");
  ASSERT_FALSE(service::promote_build(*owner, first, "stable"));
  const std::string second = ready_build(f, *owner, comets, "stable", "macos-arm64", "2.1.0");
  ASSERT_FALSE(service::promote_build(*owner, second, "stable"));
  ASSERT_EQ(review({"release", second}), "0 Released " + second + ".\n");
  ASSERT_EQ(outcome(service::promote_build(*owner, first, "stable")), "accepted");
  EXPECT_EQ(review({"list"}), "0 No build waits for a review.\n");
  EXPECT_EQ(review({"refuse", first}),
            "1 velmarix-local-service: no build waits for a review under the id " + first + "\n");
  EXPECT_EQ(served("stable"), "2.0.0");

  // A Beta build asked onto Stable and refused there stays on Beta, and
  // asking again is refused rather than waiting for nobody.
  const std::string beta = ready_build(f, *owner, comets, "beta", "macos-x86_64", "3.0.0");
  ASSERT_EQ(outcome(service::promote_build(*owner, beta, "beta")), "accepted");
  ASSERT_FALSE(service::promote_build(*owner, beta, "stable"));
  EXPECT_EQ(review({"refuse", beta}), "0 Refused " + beta + ".\nIt stays the beta build for macos-x86_64.\n");
  auto on_beta = service::get_channel_build(*buyer, comets, "beta", "macos-x86_64");
  ASSERT_TRUE(on_beta) << describe(on_beta.error());
  EXPECT_EQ(on_beta->build_id, beta);
  EXPECT_TRUE(service::get_build_manifest(*buyer, beta));
  EXPECT_EQ(outcome(service::promote_build(*owner, beta, "stable")),
            "#12 server refused the request (409 conflict): the Velmarix team refused this build for stable: publish "
            "a new build");
  EXPECT_EQ(review({"list"}), "0 No build waits for a review.\n");
}

TEST(PublishTest, a_review_ends_once_stable_moves_past_its_build_and_never_rolls_stable_back_unasked) {
  ServiceFixture f;
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  auto buyer = f.signed_in("kai@velmarix.local");
  const std::string comets = service::get_publish_game(*owner, "paper-comets").value().id;
  auto review = [&](const std::vector<std::string>& args) { return review_command(f, args); };
  auto stable_version = [&] {
    auto live = service::get_channel_build(*buyer, comets, "stable", "macos-arm64");
    return live ? live->version : describe(live.error());
  };
  const std::string waits =
      "#12 server refused the request (403 review_required): the first Stable build of a released game waits for a "
      "review";
  // Two builds for a new platform wait; staff release the later one, and
  // the studio's next build replaces it directly.
  const std::string first = ready_build(f, *owner, comets, "stable", "macos-arm64", "2.0.0");
  EXPECT_EQ(outcome(service::promote_build(*owner, first, "stable")), waits);
  const std::string second = ready_build(f, *owner, comets, "stable", "macos-arm64", "2.1.0");
  EXPECT_EQ(outcome(service::promote_build(*owner, second, "stable")), waits);
  EXPECT_EQ(review({"release", second}), "0 Released " + second + ".\n");
  const std::string third = ready_build(f, *owner, comets, "stable", "macos-arm64", "2.2.0");
  EXPECT_EQ(outcome(service::promote_build(*owner, third, "stable")), "accepted");
  EXPECT_EQ(stable_version(), "2.2.0");

  // The first request ended with that: it is no longer listed, and releasing
  // it would take players back to 2.0.0.
  EXPECT_EQ(review({"list"}), "0 No build waits for a review.\n");
  EXPECT_EQ(review({"release", first}), "1 velmarix-local-service: the stable build for macos-arm64 (" + third +
                                            ", version 2.2.0) is newer than " + first +
                                            ": releasing it would put an older build back; add --allow-older to do "
                                            "so\n");
  EXPECT_EQ(stable_version(), "2.2.0");
  EXPECT_EQ(review({"release", first, "--allow-older"}), "0 Released " + first + ".\n");
  EXPECT_EQ(stable_version(), "2.0.0");
}

// Staff deciding on one build from several commands at once, while players
// read and write through the service: one command releases it, the others
// find it decided, and the build is on Stable for its platform.
TEST(PublishTest, racing_review_commands_under_load_release_a_build_once) {
  ServiceFixture f;
  auto owner = f.signed_in("sam@velmarix.local");  // owner of Tin Lantern
  const std::string comets = service::get_publish_game(*owner, "paper-comets").value().id;
  const std::string mac = ready_build(f, *owner, comets, "stable", "macos-arm64");
  ASSERT_FALSE(service::promote_build(*owner, mac, "stable"));  // waits for a review
  const std::string data_dir = (f.root() / "data").string();

  std::atomic<bool> stop = false;
  std::vector<std::thread> load;
  for (int i = 0; i < 4; ++i) {
    load.emplace_back([&f, &stop, i] {
      auto player = f.signed_in(kPlayerEmail);
      const nlohmann::json consent = {{"analytics", i % 2 == 0}, {"ads", false}, {"diagnostics", false}};
      while (!stop) {
        (void)service::request_json(*player, "GET", "/v1/showcase", std::nullopt);
        (void)service::request_json(*player, "PUT", "/v1/me/consent", consent);
      }
    });
  }
  constexpr int kCommands = 4;
  std::vector<std::string> outcomes(kCommands);
  std::vector<std::thread> commands;
  for (int i = 0; i < kCommands; ++i) {
    commands.emplace_back([&, i] {
      std::ostringstream out, err;
      const int code = run_review_command(
          {"release", mac, "--data-dir", data_dir}, [](std::string_view) { return std::optional<std::string>(); }, out,
          err);
      outcomes[i] = std::to_string(code) + " " + out.str() + err.str();
    });
  }
  for (auto& t : commands) t.join();
  stop = true;
  for (auto& t : load) t.join();

  const std::string released = "0 Released " + mac + ".\n";
  const std::string decided = "1 velmarix-local-service: no build waits for a review under the id " + mac + "\n";
  int winners = 0;
  for (const auto& o : outcomes) {
    if (o == released) {
      ++winners;
    } else {
      EXPECT_EQ(o, decided);
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(testing::database_rows(f.root() / "data" / "velmarix.db",
                                   "SELECT build_id FROM channels WHERE game_id = ? AND channel = 'stable' AND "
                                   "platform = 'macos-arm64'",
                                   {comets}),
            (std::vector<std::vector<std::string>>{{mac}}));
}

}  // namespace
}  // namespace velmarix::local_service
