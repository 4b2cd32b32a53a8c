// Installs one generated build (default 1 GiB: half incompressible, half
// compressible, a few hundred files, 1 MiB chunks) twice with 8 workers: from
// a local chunk folder, and through RemoteSource from the fake service over
// loopback (address batches plus one storage GET per chunk). Prints both
// rates, their ratio, and the address requests per 1,000 chunks (the batch
// size makes that 2).
//
//   bench_remote_install [MIB] [WORK_FOLDER]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "install/install.hpp"
#include "support/install_timing.hpp"
#include "service/remote.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/fake_storage.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/test_build.hpp"
#include "platform/fs.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velmarix;

content::VerifiedManifest make_build(const fs::path& store, std::uint64_t total) {
  content::testing::TestBuild build(store, "b0b0b0b0-0000-4000-8000-00000000beef", 1 << 20);
  std::mt19937_64 rng(7);
  std::uint64_t made = 0;
  for (int i = 0; made < total; ++i) {
    std::uint64_t size = std::min<std::uint64_t>(total - made, (64 << 10) + rng() % (6 << 20));
    std::string content = i % 2 ? content::testing::text_content(size, i) : content::testing::random_content(size, i);
    build.file("content/" + std::to_string(i % 13) + "/file" + std::to_string(i) + (i % 2 ? ".txt" : ".pak"), content);
    made += size;
  }
  return build.finish();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "velmarix-remote-bench";
  (void)velmarix::platform::remove_tree(work);
  const fs::path store = work / "chunks";

  std::printf("generating %llu MiB build...\n", static_cast<unsigned long long>(mib));
  content::VerifiedManifest manifest = make_build(store, mib << 20);
  std::uint64_t bytes = 0;
  for (const auto& f : manifest.manifest.files) bytes += f.size;
  const double mb = static_cast<double>(bytes) / 1e6;
  const std::size_t chunks = manifest.manifest.chunks.size();

  content::testing::FolderChunkSource local(store);
  double local_s = bench::install_seconds(work / "local", manifest, local);

  service::testing::FakeService service;
  service::testing::FakeStorage storage(service, store);
  auto api = service::testing::client_for(service, service::Credentials{service::Credentials::Token{"bench"}});
  service::RemoteSource remote(*api, manifest.manifest.build_id);
  double remote_s = bench::install_seconds(work / "remote", manifest, remote);

  std::printf("build: %.0f MB in %zu files, %zu chunks\n", mb, manifest.manifest.files.size(), chunks);
  std::printf("local folder install, 8 workers:  %8.1f MB/s\n", mb / local_s);
  std::printf("remote install (loopback), 8 w.:  %8.1f MB/s\n", mb / remote_s);
  std::printf("remote / local ratio:             %8.2f\n", local_s / remote_s);
  std::printf("address requests per 1,000 chunks: %7.2f (goal: 2)\n",
              1000.0 * static_cast<double>(storage.address_requests()) / static_cast<double>(chunks));
  // Batches hold at most 500 hashes, so a build whose chunk count is not a
  // multiple of 500 cannot reach 2 exactly: this is the floor for this build.
  const std::size_t fewest = (chunks + service::kUrlBatchLimit - 1) / service::kUrlBatchLimit;
  std::printf("address requests: %zu, fewest possible for %zu chunks: %zu (%.2f per 1,000)\n",
              storage.address_requests(), chunks, fewest,
              1000.0 * static_cast<double>(fewest) / static_cast<double>(chunks));
  (void)velmarix::platform::remove_tree(work);
  return 0;
}
