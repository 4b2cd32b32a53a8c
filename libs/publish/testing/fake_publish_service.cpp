/*
 * A fake publishing service over FakeService and FakeStorage: the constructor serves the game
 * record and a declare route, and each declaration parses the manifest, records it with the chunks
 * storage lacks, and installs that build's finalize, status and promote routes. Finalize and
 * status polls share one handler that reports failed while any chunk is absent from storage,
 * otherwise the next scripted status. Every recorded list is guarded by one mutex, and tests read
 * it through accessors that return copies.
 */
#include "publish/testing/fake_publish_service.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "content/manifest.hpp"

namespace velmarix::publish::testing {

FakePublishService::FakePublishService(FakeService& service, FakeStorage& storage, PublishGameRecord game)
    : service_(service), storage_(storage), game_(std::move(game)) {
  // The game is served only by slug, while the declare route below is keyed by the game id.
  service_.set("GET", game_target(game_.slug),
               FakeAnswer::json(200, nlohmann::json{{"id", game_.id},
                                                    {"slug", game_.slug},
                                                    {"title", game_.title},
                                                    {"status", game_.status}}
                                         .dump()));
  service_.handle("POST", "/v1/games/" + game_.id + "/builds", [this](const RecordedRequest& r) { return declare(r); });
}

// Sets the statuses finalize hands out in turn for each build, the last one repeating;
// scan_status, when set, is added to every finalize and poll answer.
void FakePublishService::final_statuses(std::vector<std::string> statuses, std::optional<std::string> scan_status) {
  platform::MutexLock lock(mutex_);
  statuses_ = std::move(statuses);
  scan_status_ = std::move(scan_status);
}

void FakePublishService::on_finalize(std::function<void()> hook) {
  platform::MutexLock lock(mutex_);
  on_finalize_ = std::move(hook);
}

void FakePublishService::refuse_promotion(FakeAnswer answer) {
  platform::MutexLock lock(mutex_);
  promotion_refusals_.push_back(std::move(answer));
}

std::vector<std::string> FakePublishService::declared_manifests() const {
  platform::MutexLock lock(mutex_);
  return manifests_;
}

std::vector<std::vector<std::string>> FakePublishService::declared_missing() const {
  platform::MutexLock lock(mutex_);
  return missing_;
}

std::vector<std::string> FakePublishService::promotions() const {
  platform::MutexLock lock(mutex_);
  return promotions_;
}

std::size_t FakePublishService::finalizations() const {
  platform::MutexLock lock(mutex_);
  return finalizations_;
}

std::size_t FakePublishService::status_polls() const {
  platform::MutexLock lock(mutex_);
  return polls_;
}

FakeAnswer FakePublishService::declare(const RecordedRequest& request) {
  // Parsing without exceptions turns malformed JSON into a discarded value that fails is_object,
  // so it gets the 400 answer.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("manifest") || !body["manifest"].is_string()) {
    return FakeAnswer::error(400, "bad_request", "manifest required");
  }
  const std::string text = body["manifest"].get<std::string>();
  auto manifest = content::parse_manifest(text);
  if (!manifest) return FakeAnswer::error(422, "invalid_manifest", manifest.error().message());
  std::vector<std::string> hashes, missing;
  for (const auto& chunk : manifest->chunks) {
    hashes.push_back(chunk.hash);
    // Missing is judged against storage at declaration time; finalize checks storage again, so
    // later uploads count.
    if (!std::filesystem::exists(storage_.folder() / chunk.hash)) missing.push_back(chunk.hash);
  }
  const std::string id = manifest->build_id;
  {
    platform::MutexLock lock(mutex_);
    manifests_.push_back(text);
    missing_.push_back(missing);
    chunks_[id] = std::move(hashes);
  }
  // A build's routes exist only from its declaration on, and they capture the id, so each build
  // answers from its own chunk list and status counter.
  service_.handle("POST", "/v1/builds/" + id + "/finalize",
                  [this, id](const RecordedRequest&) { return finalize(id, false); });
  service_.handle("GET", "/v1/builds/" + id, [this, id](const RecordedRequest&) { return finalize(id, true); });
  service_.handle("POST", "/v1/builds/" + id + "/promote",
                  [this, id](const RecordedRequest& r) { return promote(id, r); });
  return FakeAnswer::json(200, nlohmann::json{{"build_id", id}, {"missing", missing}}.dump());
}

FakeAnswer FakePublishService::finalize(const std::string& build_id, bool poll) {
  platform::MutexLock lock(mutex_);
  // The hook runs with the mutex held and before the status is decided; polls and finalizations
  // are counted apart though both get the same kind of answer.
  if (on_finalize_) on_finalize_();
  (poll ? polls_ : finalizations_) += 1;
  std::string status;
  bool complete = true;
  for (const auto& hash : chunks_[build_id]) {
    if (!std::filesystem::exists(storage_.folder() / hash)) complete = false;
  }
  // An incomplete build is failed without using up a scripted status.
  if (!complete) {
    status = "failed";
  } else {
    std::size_t& served = status_served_[build_id];
    // The per-build counter walks the list and then sticks at its last entry: with processing then
    // ready, the first answer is processing and every later one ready.
    status = statuses_[std::min(served, statuses_.size() - 1)];
    ++served;
  }
  nlohmann::json body = {{"build_id", build_id}, {"status", status}};
  if (scan_status_) body["scan_status"] = *scan_status_;
  return FakeAnswer::json(200, body.dump());
}

FakeAnswer FakePublishService::promote(const std::string& build_id, const RecordedRequest& request) {
  platform::MutexLock lock(mutex_);
  promotions_.push_back(request.body);
  // Queued refusals are served first, in order, each once, and the request body is recorded either
  // way.
  if (!promotion_refusals_.empty()) {
    FakeAnswer refusal = std::move(promotion_refusals_.front());
    promotion_refusals_.pop_front();
    return refusal;
  }
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  // The answer echoes the requested channel, or an empty one when the body has none, and
  // previous_build_id is always null.
  std::string channel = body.is_object() && body.contains("channel") ? body["channel"].get<std::string>() : "";
  return FakeAnswer::json(
      200, nlohmann::json{{"build_id", build_id}, {"channel", channel}, {"previous_build_id", nullptr}}.dump());
}

}  // namespace velmarix::publish::testing
