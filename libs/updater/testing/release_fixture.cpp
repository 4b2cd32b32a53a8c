/*
 * Builds a signed release for tests: a key pair made once in the folder, an installer file signed
 * with it, and a fake service answering the manifest and installer paths. The updater settings
 * then point at that manifest and trust that key. The free functions mark a folder as the client's
 * and pack it with tar.
 */
#include "updater/testing/release_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "updater/client_folder.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::updater::testing {

ReleaseFixture::ReleaseFixture(std::filesystem::path dir) : dir_(std::move(dir)) {
  key_ = make_minisign_key(dir_, "release");
}

void ReleaseFixture::publish(const std::string& version, const std::string& bytes) {
  auto file = dir_ / "installer.bin";
  // Rewritten on each publish, so the signature covers the bytes served with it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  // The trusted comment carries the version, e.g. "timestamp:1\tversion:0.3.0" for version 0.3.0.
  auto signature = minisign_sign(key_, file, "timestamp:1\tversion:" + version);
  nlohmann::json manifest = {
      {"version", version},
      {"notes", "Release " + version},
      {"pub_date", "2026-12-13T10:00:00Z"},
      {"platforms", {{"linux-x86_64-tar", {{"url", service_.base_url() + kInstallerPath}, {"signature", signature}}}}}};
  service_.set("GET", kManifestPath, service::testing::FakeAnswer::json(200, manifest.dump()));
  service_.set("GET", kInstallerPath, service::testing::FakeAnswer::bytes(200, bytes));
}

UpdaterSettings ReleaseFixture::settings(const std::string& current_version) const {
  UpdaterSettings s;
  s.current_version = current_version;
  s.endpoint = service_.base_url() + kManifestPath;
  s.plugins = {{"updater", {{"pubkey", key_.public_base64}}}};
  s.local_build = true;
  return s;
}

void mark_client_folder(const std::filesystem::path& folder, const std::string& version) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    auto name = entry.path().lexically_relative(folder).generic_string();
    // The marker itself is left out, so marking a folder a second time does not list the earlier
    // marker.
    if (name != kClientMarker) entries.push_back(name);
  }
  nlohmann::json marker = {{"package", std::string(kPackageName)}, {"version", version}, {"entries", entries}};
  std::ofstream(folder / kClientMarker, std::ios::binary | std::ios::trunc) << marker.dump();
}

std::string pack_folder(const std::filesystem::path& folder, const std::filesystem::path& scratch) {
  auto out = scratch / "packed.tar.zst";
  // With -C and "." the archive holds paths relative to the folder; a failed tar adds a non-fatal
  // failure and the test goes on with what slurp reads.
  std::string command = "tar --zstd -C '" + folder.string() + "' -cf '" + out.string() + "' . >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  return slurp(out);
}

}  // namespace velmarix::updater::testing
