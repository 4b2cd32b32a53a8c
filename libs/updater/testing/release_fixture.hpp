#pragma once
// ReleaseFixture: a release process in miniature for tests: a minisign key,
// a fake service on 127.0.0.1 serving the update manifest and the signed
// installer, and the updater settings that trust that key.

#include <filesystem>
#include <string>

#include "service/testing/fake_service.hpp"
#include "updater/client_updater.hpp"
#include "updater/testing/minisign_tool.hpp"

namespace velmarix::updater::testing {

inline constexpr const char* kManifestPath = "/releases/client/stable/latest.json";
inline constexpr const char* kInstallerPath = "/dl/client.tar.zst";

class ReleaseFixture {
 public:
  explicit ReleaseFixture(std::filesystem::path dir);

  // Serves `bytes` as the installer of `version`, signed for that version.
  void publish(const std::string& version, const std::string& bytes);

  UpdaterSettings settings(const std::string& current_version = "0.2.3") const;
  service::testing::FakeService& service() { return service_; }
  const MinisignKey& key() const { return key_; }

 private:
  std::filesystem::path dir_;
  service::testing::FakeService service_;
  MinisignKey key_;
};

// Marks `folder` as the client's own, as a release's marker does: it names
// what the folder holds now, at every depth.
void mark_client_folder(const std::filesystem::path& folder, const std::string& version = "0.2.3");

// A tar archive compressed with zstd of `folder`'s contents, made by tar.
std::string pack_folder(const std::filesystem::path& folder, const std::filesystem::path& scratch);

}  // namespace velmarix::updater::testing
