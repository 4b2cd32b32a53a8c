#pragma once
// The run of a self-update test with the real client: an older `velmarix`
// (stripped, as a release ships it) in a client folder of its own, a release
// made by scripts/release.sh from `next` and signed with the development key
// in the local service's data folder, and a sh script that drives the run in
// the test network (test_network.hpp) with the local service (empty unless
// seeded) and an X server of its own. The script starts with both up and finds, beside what it is
// given: ENV (the env(1) prefix of the client, client_env.hpp), DISPLAY,
// CLIENT (the older client's executable), WORK (the work root of its updates)
// and the variables `run` adds; it runs in `home`. Once the script ends, the
// service and the X server end.
//
// Thread-safety: an object belongs to the test's thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/testing/test_network.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::desktop::testing {

class UpdateTrial {
 public:
  // The client's folder is `client_dir` when given, else apps/velmarix in
  // the test's folder.
  explicit UpdateTrial(std::filesystem::path client_dir = {});

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path out() const { return home() / "out"; }
  std::filesystem::path service_data() const { return home() / "service"; }
  std::filesystem::path next() const { return root() / "next"; }
  std::filesystem::path work_root() const { return home() / "state" / "Velmarix" / "state-local" / "updates"; }
  const std::filesystem::path& client() const { return client_; }

  // The older client, with the marker its release leaves; "" or what failed.
  std::string install_older_client() const;
  // The release's client: `program`'s text as an executable script.
  void release_program(std::string_view program) const;
  // scripts/release.sh of `next` as version VELMARIX_DESKTOP_NEXT_VERSION;
  // "" or its log.
  std::string publish_release() const;

  // The service of later runs starts with its seed data (the accounts a
  // page signs in with) instead of empty.
  void seed_service() { seeded_ = true; }

  // Runs `script` as above, `variables` (NAME=value words, quoted) before
  // it and sh started by `wrapper` (words before sh, as unshare's); answers
  // sh's exit status, -1 when it did not exit. The service logs each request.
  int run(const TestNetwork& network, const std::string& script, const std::string& variables = "",
          const std::string& wrapper = "") const;
  // What the run, the clients and the service wrote.
  std::string logs() const;

  // Waits (at most two minutes) for every process whose HOME is `home` to
  // end, then kills what is left; answers those, each with its command line.
  std::vector<std::string> processes_left() const;

 private:
  platform::testing::TempDir dir_;
  std::filesystem::path client_;
  bool seeded_ = false;
};

// Waits (at most two minutes) for every process whose HOME is `home` (a
// client, the web views it started, anything they left behind) to end, then
// kills what is left; answers those, each with its command line.
std::vector<std::string> processes_left_with_home(const std::filesystem::path& home);

}  // namespace velmarix::desktop::testing
