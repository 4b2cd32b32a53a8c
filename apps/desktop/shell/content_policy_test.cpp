/*
 * Checks the policy built from development and release addresses, how the header treats script
 * hashes, and how origin_of reduces addresses to origins.
 */
#include "shell/content_policy.hpp"

#include <gtest/gtest.h>

namespace velmarix::desktop {
namespace {

TEST(ContentPolicyTest, hosts_come_from_the_build_addresses_with_scheme_and_port) {
  // The api and content addresses share one origin, so it is listed once, after the web origin;
  // the api's trailing slash goes with the path.
  ContentPolicy dev = content_policy("http://127.0.0.1:8787/", "http://127.0.0.1:3000", "http://127.0.0.1:8787");
  EXPECT_EQ(dev["connect-src"], "'self' ipc: http://ipc.localhost http://127.0.0.1:3000 http://127.0.0.1:8787");
  EXPECT_EQ(dev["img-src"], "'self' data: blob: http://127.0.0.1:3000 http://127.0.0.1:8787");
  EXPECT_EQ(dev["media-src"], "'self' http://127.0.0.1:8787");

  // The api origin lower-cases to the web origin and is dropped as a repeat, leaving only the web
  // and content origins in connect-src.
  ContentPolicy prod = content_policy("https://Store.Example/api", "https://store.example", "https://cdn.example");
  EXPECT_EQ(prod["connect-src"], "'self' ipc: http://ipc.localhost https://store.example https://cdn.example");
  EXPECT_EQ(prod["media-src"], "'self' https://cdn.example");
  EXPECT_EQ(prod["frame-src"], "'none'");
  EXPECT_EQ(prod["font-src"], "'self' data:");
  // content_policy always returns these eleven directives, whatever the addresses.
  EXPECT_EQ(prod.size(), 11u);
}

TEST(ContentPolicyTest, header_appends_hashes_to_script_src_only) {
  ContentPolicy policy{{"default-src", "'self'"}, {"script-src", "'self'"}, {"style-src", "'self' 'unsafe-inline'"}};
  EXPECT_EQ(policy_header(policy, {}), "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(policy_header(policy, {"'sha256-A'", "'sha256-B'"}),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'unsafe-inline'");
  // Hashes alone would not admit the external bundle: 'self' is made sure of.
  ContentPolicy bare{{"script-src", "https://x.example"}};
  EXPECT_EQ(policy_header(bare, {"'sha256-A'"}), "script-src https://x.example 'self' 'sha256-A'");
  ContentPolicy empty{{"script-src", ""}};
  EXPECT_EQ(policy_header(empty, {"'sha256-A'"}), "script-src 'self' 'sha256-A'");
}

TEST(ContentPolicyTest, origin_of_addresses) {
  EXPECT_EQ(origin_of("https://store.example/v1?q#f"), "https://store.example");
  EXPECT_EQ(origin_of("HTTP://User:pw@Host:8080/x"), "http://host:8080");
  EXPECT_EQ(origin_of("store.example"), "");
  EXPECT_EQ(origin_of("https:///path"), "");
}

}  // namespace
}  // namespace velmarix::desktop
