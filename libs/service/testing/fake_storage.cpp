/*
 * Emulates chunk storage on a FakeService. Address handlers hand out URLs on the same service that
 * carry the current signature and the operation; storage handlers check that query, keep PUT
 * bodies as files named by hash and serve GET bodies from them. Test settings and the records of
 * batches, uploads and downloads share one mutex with the handlers.
 */
#include "service/testing/fake_storage.hpp"

#include "base/json_value.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace velmarix::service::testing {
namespace fs = std::filesystem;

namespace {

// Only 64 lowercase hex digits name a chunk; anything else, a path with "/" or ".." included, is
// answered 404 before it reaches the folder.
bool is_hash(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

FakeStorage::FakeStorage(FakeService& service, fs::path folder) : service_(service), folder_(std::move(folder)) {
  fs::create_directories(folder_);
  service_.handle("POST", "/v1/builds/", [this](const RecordedRequest& r) { return answer_addresses(r); });
  using LogBody = FakeService::LogBody;
  // Chunk bodies stay out of the service's log so that benchmark traffic does not pile up there;
  // address requests keep their bodies.
  service_.handle(
      "GET", "/storage/", [this](const RecordedRequest& r) { return answer_storage(r); }, LogBody::Drop);
  service_.handle(
      "PUT", "/storage/", [this](const RecordedRequest& r) { return answer_storage(r); }, LogBody::Drop);
}

void FakeStorage::expire_addresses() {
  platform::MutexLock lock(mutex_);
  // Addresses handed out before now carry the old number and fail the query check in
  // answer_storage with 403.
  ++signature_;
}

void FakeStorage::refuse_next(int count) {
  platform::MutexLock lock(mutex_);
  // The count is set, not added to, so a later call replaces whatever is left of an earlier one.
  refusals_ = count;
}

void FakeStorage::stall_next(int count, std::size_t after) {
  platform::MutexLock lock(mutex_);
  stalls_ = count;
  stall_after_ = after;
}

void FakeStorage::drop_next(int count) {
  platform::MutexLock lock(mutex_);
  drops_ = count;
}

void FakeStorage::omit(const std::string& hash) {
  platform::MutexLock lock(mutex_);
  omitted_.insert(hash);
}

std::size_t FakeStorage::address_requests() const {
  platform::MutexLock lock(mutex_);
  return batches_.size();
}

std::vector<std::vector<std::string>> FakeStorage::address_batches() const {
  platform::MutexLock lock(mutex_);
  return batches_;
}

std::vector<std::string> FakeStorage::uploaded() const {
  platform::MutexLock lock(mutex_);
  return uploaded_;
}

std::vector<std::string> FakeStorage::downloaded() const {
  platform::MutexLock lock(mutex_);
  return downloaded_;
}

FakeAnswer FakeStorage::answer_addresses(const RecordedRequest& request) {
  const bool download = request.target.ends_with("/chunks/download-urls");
  if (!download && !request.target.ends_with("/chunks/upload-urls")) {
    return FakeAnswer::error(404, "not_found", "no such endpoint");
  }
  // Parsing without exceptions turns bad JSON into a discarded value, which fails is_object and is
  // answered 400.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array()) {
    return FakeAnswer::error(400, "bad_request", "hashes required");
  }
  platform::MutexLock lock(mutex_);
  std::vector<std::string> batch;
  nlohmann::json urls = nlohmann::json::object();
  for (const auto& h : body["hashes"]) {
    std::string hash = h.get<std::string>();
    batch.push_back(hash);
    // An omitted hash still counts in the batch but gets no URL, so the answer lacks that key.
    if (omitted_.contains(hash)) continue;
    // For example, with signature 1 a download address is base_url +
    // "/storage/<hash>?sig=1&op=get".
    urls[hash] = service_.base_url() + "/storage/" + hash + "?sig=" + std::to_string(signature_) +
                 (download ? "&op=get" : "&op=put");
  }
  batches_.push_back(std::move(batch));
  return FakeAnswer::json(200, nlohmann::json{{"urls", urls}}.dump());
}

FakeAnswer FakeStorage::answer_storage(const RecordedRequest& request) {
  std::string rest = request.target.substr(std::string("/storage/").size());
  std::string hash = rest.substr(0, rest.find('?'));
  std::string query = rest.find('?') == std::string::npos ? "" : rest.substr(rest.find('?') + 1);
  if (!is_hash(hash)) return FakeAnswer::error(404, "not_found", "no such object");
  const fs::path path = folder_ / hash;
  {
    platform::MutexLock lock(mutex_);
    if (request.header("Authorization")) return FakeAnswer::error(400, "bad_request", "storage takes no token");
    // A refusal is used up before the signature check, so even a request with an expired signature
    // consumes one.
    if (refusals_ > 0) {
      --refusals_;
      return FakeAnswer::error(403, "forbidden", "refused");
    }
    const std::string op = request.method == "GET" ? "op=get" : "op=put";
    // An exact match: after one expire_addresses the signature is 2 and "sig=1&op=get" gets 403,
    // as does a GET sent to an op=put address.
    if (query != "sig=" + std::to_string(signature_) + "&" + op) {
      return FakeAnswer::error(403, "forbidden", "signature expired");
    }
    if (request.method == "PUT") {
      // A body being written counts as stored, so a second PUT of it is a
      // conflict as it would be once the first ended.
      if (writing_.contains(hash) || fs::exists(path)) return FakeAnswer::bytes(409, "");
      writing_.insert(hash);
    } else {
      downloaded_.push_back(hash);
    }
  }
  if (request.method == "PUT") {
    // Written outside the lock, so that uploads on several connections are
    // stored side by side as a real storage would.
    std::ofstream(path, std::ios::binary).write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
    platform::MutexLock lock(mutex_);
    writing_.erase(hash);
    uploaded_.push_back(hash);
    return FakeAnswer::bytes(201, "");
  }
  // Opened at the end so that tellg gives the size for a single read; a hash never uploaded has no
  // file and gets 404.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return FakeAnswer::error(404, "not_found", "no such object");
  std::string body(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) {
    return FakeAnswer::error(500, "internal", "cannot read the object");
  }
  FakeAnswer answer = FakeAnswer::bytes(200, std::move(body));
  platform::MutexLock lock(mutex_);
  // A stall wins over a drop, so drops begin once the stalls run out; the hash is already in
  // downloaded() either way.
  if (stalls_ > 0) {
    --stalls_;
    answer.stall_after = stall_after_;
  } else if (drops_ > 0) {
    --drops_;
    answer = FakeAnswer{};
    answer.close_without_answer = true;
  }
  return answer;
}

}  // namespace velmarix::service::testing
