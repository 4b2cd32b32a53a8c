// What a request meets once the process has run out of open files: every
// file it opens, and every caller it looks up, is answered busy (503 with
// Retry-After), for the client to ask again; never a failure of the
// service, nor an answer that tells a signed-in caller to sign in again.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "local-service/chunk_files.hpp"
#include "local-service/game_records.hpp"
#include "local-service/http.hpp"
#include "local-service/received_bodies.hpp"
#include "local-service/testing/no_files_left.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::local_service {
namespace {

constexpr std::string_view kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(OutOfFilesTest, a_body_or_chunk_file_that_cannot_be_opened_for_want_of_files_is_answered_busy) {
  if (!testing::kServiceMayRunOutOfFiles) GTEST_SKIP() << testing::kSanitizerNeedsFiles;
  platform::testing::TempDir dir;
  auto bodies = ReceivedBodies::open(dir.path());
  ASSERT_TRUE(bodies) << bodies.error();
  ChunkFiles chunks(dir.path() / "chunks", **bodies);
  const std::vector<std::byte> body(16, std::byte{7});
  ASSERT_TRUE(chunks.save(kHash, body));
  auto held = (*bodies)->receive_passing();
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(held->append(body));

  // Each opens one file: none is left for it.
  const struct {
    const char* what;
    std::function<std::expected<void, std::string>()> open;
  } cases[] = {
      {"a body passing through the disk",
       [&]() -> std::expected<void, std::string> {
         auto r = (*bodies)->receive_passing();
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"a clip or picture received for its place",
       [&]() -> std::expected<void, std::string> {
         auto r = (*bodies)->receive(dir.path() / "media" / "clip", true);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"a chunk received",
       [&]() -> std::expected<void, std::string> {
         auto r = chunks.receive(kHash);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"a chunk loaded",
       [&]() -> std::expected<void, std::string> {
         auto r = chunks.load(kHash);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"a received body read back",
       [&]() -> std::expected<void, std::string> {
         auto r = held->read_back();
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::expected<void, std::string> opened;
    {
      testing::NoFilesLeft no_files;
      opened = c.open();
    }
    ASSERT_FALSE(opened);
    httplib::Response res;
    send_internal(res, opened.error());
    EXPECT_EQ(res.status, 503) << opened.error();
    EXPECT_EQ(res.get_header_value("Retry-After"), "1");
    EXPECT_TRUE(c.open()) << "with files free again";
  }
}

// Looking the caller up reads the database, whose reader may need a file
// of its own: out of files, the caller is not known to be signed out.
TEST(OutOfFilesTest, a_caller_looked_up_without_an_open_file_left_is_answered_busy_not_unauthenticated) {
  if (!testing::kServiceMayRunOutOfFiles) GTEST_SKIP() << testing::kSanitizerNeedsFiles;
  platform::testing::TempDir dir;
  auto db = open_records(dir.path(), [] { return std::uint64_t{1'700'000'000}; });
  ASSERT_TRUE(db) << db.error();
  ServiceContext ctx;
  ctx.db = db->get();
  ctx.clock = [] { return std::uint64_t{1'700'000'000}; };
  httplib::Request req;
  req.headers.emplace("Authorization", "Bearer some-token");

  for (bool required : {true, false}) {
    SCOPED_TRACE(required ? "require_caller" : "optional_caller");
    httplib::Response res;
    std::optional<Caller> caller;
    {
      // Every reader the lookups open is opened now: none was opened before.
      testing::NoFilesLeft no_files;
      caller = required ? require_caller(ctx, req, res) : optional_caller(ctx, req, res);
    }
    EXPECT_FALSE(caller);
    EXPECT_EQ(res.status, 503) << res.body;
    EXPECT_EQ(res.get_header_value("Retry-After"), "1");
  }
  // With files free again, an unknown token is told to sign in.
  httplib::Response res;
  EXPECT_FALSE(require_caller(ctx, req, res));
  EXPECT_EQ(res.status, 401) << res.body;
}

}  // namespace
}  // namespace velmarix::local_service
