#pragma once
// Stand-in until the play-session store lands from its own branch.
#include <filesystem>
#include <memory>

namespace velmarix::telemetry {

class SessionStore {
 public:
  static std::shared_ptr<SessionStore> open(const std::filesystem::path& state_dir) {
    auto s = std::make_shared<SessionStore>();
    s->path_ = state_dir / "sessions.json";
    return s;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velmarix::telemetry
