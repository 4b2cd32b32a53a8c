/*
 * Checks through a real client the order in which FakeService answers: queued one-shot answer
 * first, then the standing one, then the longest matching prefix handler, then its 404.
 */
#include "service/testing/fake_service.hpp"

#include <gtest/gtest.h>

#include "service/storage.hpp"
#include "service/testing/api_fixture.hpp"

namespace velmarix::service::testing {
namespace {

// The error's message, "refused" when the result holds no bytes, or else the bytes as text, so
// each outcome compares as one string.
std::string text_of(const content::Result<std::optional<std::vector<std::byte>>>& r) {
  if (!r) return r.error().message();
  if (!*r) return "refused";
  return std::string(reinterpret_cast<const char*>((*r)->data()), (*r)->size());
}

TEST(FakeService, scripted_answers_come_before_handlers_and_the_longest_prefix_wins) {
  FakeService service;
  service.handle("GET", "/storage/",
                 [](const RecordedRequest& r) { return FakeAnswer::bytes(200, "any:" + r.target); });
  service.handle("GET", "/storage/special/", [](const RecordedRequest&) { return FakeAnswer::bytes(200, "special"); });
  service.set("GET", "/storage/x?s=1", FakeAnswer::bytes(200, "standing"));
  service.push("GET", "/storage/x?s=1", FakeAnswer::bytes(200, "once"));
  auto client = client_for(service);
  const std::string base = service.base_url();
  EXPECT_EQ(text_of(storage_get(*client, base + "/storage/x?s=1", 100)), "once");
  EXPECT_EQ(text_of(storage_get(*client, base + "/storage/x?s=1", 100)), "standing");
  EXPECT_EQ(text_of(storage_get(*client, base + "/storage/y?s=2", 100)), "any:/storage/y?s=2");
  EXPECT_EQ(text_of(storage_get(*client, base + "/storage/special/z", 100)), "special");
  // No route or prefix matches, so the fake's own 404 comes back, which storage_get reports as
  // this error.
  EXPECT_EQ(text_of(storage_get(*client, base + "/elsewhere", 100)), "network error: storage answered 404");
  EXPECT_EQ(service.request_count(), 5u);
  // One connection: connections() counts distinct remote ports, so all five requests went over one
  // kept-alive socket.
  EXPECT_EQ(service.connections(), 1u);
}

}  // namespace
}  // namespace velmarix::service::testing
