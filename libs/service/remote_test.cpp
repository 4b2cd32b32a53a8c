/*
 * Tests RemoteSource against a RemoteStack, whose storage holds the chunks put in its folder,
 * hands out signed addresses, counts address requests and can expire, refuse or omit them. The
 * first test checks that an expired address is dropped and asked for again in a batch that begins
 * with the chunk wanted. The second checks the error each kind of failure ends a fetch with.
 */
#include "service/remote.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "content/store.hpp"
#include "service/testing/remote_stack.hpp"

// RemoteSource alone; an install through it is tested in libs/downloads
// (remote_install_test.cpp) and RemoteSink in libs/publish
// (remote_sink_test.cpp), the libraries that play them together.

namespace velmarix::service {
namespace {
using namespace testing;

constexpr const char* kBuildA = "a1a1a1a1-0000-4000-8000-000000000001";

TEST(RemoteSource, refused_addresses_are_discarded_and_asked_for_again) {
  RemoteStack r;
  std::string a = put_chunk(r.storage.folder(), "first chunk");
  std::string b = put_chunk(r.storage.folder(), "second chunk");
  RemoteSource source(*r.api, kBuildA);
  std::vector<std::string> order{a, b};
  ASSERT_TRUE(source.prepare(order));
  ASSERT_TRUE(source.fetch(a, 1 << 20));
  // prepare asked for both hashes in one batch, so the fetch of `a` found its address in the
  // cache.
  EXPECT_EQ(r.storage.address_requests(), 1u);

  r.storage.expire_addresses();
  auto body = source.fetch(b, 1 << 20);
  ASSERT_TRUE(body) << body.error().message();
  // 12 is the byte count of "second chunk".
  EXPECT_TRUE(std::ranges::equal(*content::verify_chunk(*body, b, 12), bytes_of("second chunk")));
  // The cached address of `b` was refused after expiry, so the source asked once more.
  ASSERT_EQ(r.storage.address_requests(), 2u);
  EXPECT_EQ(r.storage.address_batches()[1].front(), b);
}

TEST(RemoteSource, failures_end_the_fetch_with_their_own_errors) {
  RemoteStack r;
  std::string a = put_chunk(r.storage.folder(), "chunk");
  {
    RemoteSource source(*r.api, kBuildA);
    // Three refusals use up all kRefusedUrlTries tries, each after its own address request.
    r.storage.refuse_next(3);
    auto body = source.fetch(a, 1 << 20);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "network error: the storage keeps refusing the download URL");
    EXPECT_EQ(r.storage.address_requests(), 3u);
  }
  {
    RemoteSource source(*r.api, kBuildA);
    // The server's answer leaves out `a`, which ends the fetch with a chunk store error naming it.
    r.storage.omit(a);
    auto body = source.fetch(a, 1 << 20);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "chunk store error: the server gave no URL for chunk " + a);
  }
  {
    // Only the failure is checked here, not its message.
    RemoteSource source(*r.api, "not/a-build");
    auto body = source.fetch(a, 1 << 20);
    ASSERT_FALSE(body);
  }
}

}  // namespace
}  // namespace velmarix::service
