#include "service/remote.hpp"

#include "base/json_value.hpp"

#include <thread>

#include "service/endpoints.hpp"
#include "content/manifest.hpp"
#include "service/storage.hpp"
#include "base/unicode.hpp"

namespace velmarix::service {
namespace {

content::DepotError no_url_for(std::string_view hash) {
  return content::DepotError::Store{"the server gave no URL for chunk " + std::string(hash)};
}

// The count of address requests ended, read without the lock as
// ask_failed_meanwhile wants. It is the cache's one atomic field; GUARDED_BY
// covers the whole cache, so the analysis cannot tell this read apart.
std::uint64_t asks_ended(const LockedUrlCache& urls) NO_THREAD_SAFETY_ANALYSIS { return urls.cache.asks_ended.load(); }

// Runs one storage transfer of `hash` through its signed address. `transfer`
// gives the result, or nothing when the storage refused the address; a
// refusal discards that address's generation and the next try asks again.
// The cache lock is held only while an address is looked up or asked for.
template <class T, class Ask, class Transfer>
content::Result<T> through_signed_url(LockedUrlCache& urls, const std::string& hash, Ask&& ask, Transfer&& transfer,
                                      const char* keeps_refusing) EXCLUDES(urls.mutex) {
  for (int tries = 0; tries < kRefusedUrlTries; ++tries) {
    CachedUrl address;
    const std::uint64_t asks_before = asks_ended(urls);
    {
      platform::MutexLock lock(urls.mutex);
      if (auto failed = ask_failed_meanwhile(urls.cache, hash, asks_before)) {
        return std::unexpected(std::move(*failed));
      }
      auto cached = cached_url(urls.cache, hash, ask);
      if (!cached) return std::unexpected(std::move(cached.error()));
      // Also for uploads: a chunk the service gave no address for was never
      // sent, and counting it as uploaded would finalize a build with a hole.
      if (!*cached) return std::unexpected(no_url_for(hash));
      address = std::move(**cached);
    }
    content::Result<std::optional<T>> outcome = transfer(address.url);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome) return std::move(**outcome);
    platform::MutexLock lock(urls.mutex);
    forget_url(urls.cache, address.generation);
  }
  return std::unexpected(content::DepotError::Network{keeps_refusing});
}

}  // namespace

content::Status RemoteSource::prepare(std::span<const std::string> hashes) {
  platform::MutexLock lock(urls_.mutex);
  urls_.cache.pending.assign(hashes.begin(), hashes.end());
  return {};
}

content::Result<std::vector<std::byte>> RemoteSource::fetch(std::string_view hash_view, std::uint64_t max_stored_size) {
  const std::string hash(hash_view);
  auto ask = [this](std::span<const std::string> batch) {
    return download_urls(api_, build_id_, batch, cancel_.get());
  };
  auto get = [&](const std::string& url) { return storage_get(api_, url, max_stored_size, cancel_.get(), options_); };
  return through_signed_url<std::vector<std::byte>>(urls_, hash, ask, get,
                                                    "the storage keeps refusing the download URL");
}

content::Result<std::vector<std::string>> RemoteSink::declare(std::string_view manifest_bytes) {
  auto manifest = content::parse_manifest(manifest_bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (!base::is_valid_utf8(manifest_bytes)) return std::unexpected(content::invalid_manifest_error("not valid UTF-8"));

  // nlohmann's objects keep their keys in ascending byte order, the order
  // every body the client builds is written in.
  nlohmann::json body = {
      {"channel", channel_},
      {"charter",
       {{"commitments", nlohmann::json::array({true, true, true, true, true, true, true})},
        {"version", charter_version_}}},
      {"manifest", std::string(manifest_bytes)},
      {"tool", {{"name", tool_.name}, {"os", tool_.os}, {"version", tool_.version}}},
  };
  auto answer = declare_build(api_, manifest->game_id, body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->build_id != manifest->build_id) {
    return std::unexpected(content::DepotError::Store{"the server answered for another build"});
  }
  std::string manifest_id = content::compute_manifest_id(manifest_bytes);
  {
    platform::MutexLock lock(declared_mutex_);
    declared_ = Declaration{answer->build_id, std::move(manifest_id)};
  }
  {
    platform::MutexLock lock(urls_.mutex);
    urls_.cache.pending.assign(answer->missing.begin(), answer->missing.end());
  }
  return std::move(answer->missing);
}

content::Result<std::string> RemoteSink::declared_build() const {
  platform::MutexLock lock(declared_mutex_);
  if (!declared_) return std::unexpected(content::DepotError::Store{"the build was not declared"});
  return declared_->build_id;
}

content::Status RemoteSink::upload(const std::string& hash, std::span<const std::byte> stored) {
  auto build_id = declared_build();
  if (!build_id) return std::unexpected(std::move(build_id.error()));
  auto ask = [&](std::span<const std::string> batch) { return upload_urls(api_, *build_id, batch); };
  auto put = [&](const std::string& url) -> content::Result<std::optional<bool>> {
    auto stored_ok = storage_put(api_, url, stored);
    if (!stored_ok) return std::unexpected(std::move(stored_ok.error()));
    return *stored_ok ? std::optional<bool>(true) : std::nullopt;
  };
  auto sent = through_signed_url<bool>(urls_, hash, ask, put, "the storage keeps refusing the upload URL");
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

content::Result<content::FinalizedBuild> RemoteSink::finalize() {
  auto build_id = declared_build();
  if (!build_id) return std::unexpected(std::move(build_id.error()));
  auto answer = finalize_build(api_, *build_id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  for (int polls = 0; answer->status == "processing" && polls < options_.max_polls; ++polls) {
    std::this_thread::sleep_for(options_.poll_interval);
    answer = get_build_status(api_, *build_id);
    if (!answer) return std::unexpected(std::move(answer.error()));
  }
  std::string own_manifest_id;
  {
    platform::MutexLock lock(declared_mutex_);
    own_manifest_id = declared_->manifest_id;
  }
  content::FinalizedBuild result;
  result.build_id = std::move(*build_id);
  result.manifest_id = answer->manifest_id ? *answer->manifest_id : own_manifest_id;
  result.status = answer->status;
  result.scan_status = answer->scan_status;
  return result;
}

}  // namespace velmarix::service
