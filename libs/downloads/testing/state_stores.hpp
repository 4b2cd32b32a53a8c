#pragma once
// The telemetry store and play-session store of a test's state folder.

#include <filesystem>
#include <memory>

#include "telemetry/session_store.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::downloads::testing {

inline std::shared_ptr<telemetry::Telemetry> test_telemetry(const std::filesystem::path& state) {
  return telemetry::Telemetry::open(state, "install-1", "0.1.0");
}

inline std::shared_ptr<telemetry::SessionStore> test_sessions(const std::filesystem::path& state) {
  return telemetry::SessionStore::open(state);
}

}  // namespace velmarix::downloads::testing
