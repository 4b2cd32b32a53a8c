#pragma once
// What the tests of the session commands share: the options of a fixture
// whose user is signed in from the start, a remembered user set in the
// settings, and the page's look at the session.

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/bridge.hpp"
#include "app/settings.hpp"
#include "app/testing/app_fixture.hpp"

namespace velmarix::app::testing {

inline FixtureOptions signed_in() {
  FixtureOptions o;
  o.signed_in = true;
  return o;
}

inline void set_last_user(AppFixture& f, std::string id) {
  f.client->settings.with([&](Settings& settings) { settings.last_user = LastUser{std::move(id), "Old", {}, false}; });
}

inline nlohmann::json session(AppFixture& f) {
  Answer a = f.call("session");
  EXPECT_TRUE(a.ok) << a.json;
  return nlohmann::json::parse(a.json);
}

}  // namespace velmarix::app::testing
