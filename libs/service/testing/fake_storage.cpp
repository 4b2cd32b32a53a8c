#include "service/testing/fake_storage.hpp"

#include "base/json_value.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace velmarix::service::testing {
namespace fs = std::filesystem;

namespace {

bool is_hash(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

FakeStorage::FakeStorage(FakeService& service, fs::path folder) : service_(service), folder_(std::move(folder)) {
  fs::create_directories(folder_);
  service_.handle("POST", "/v1/builds/", [this](const RecordedRequest& r) { return answer_addresses(r); });
  service_.handle("GET", "/storage/", [this](const RecordedRequest& r) { return answer_storage(r); });
  service_.handle("PUT", "/storage/", [this](const RecordedRequest& r) { return answer_storage(r); });
}

void FakeStorage::expire_addresses() {
  std::lock_guard lock(mutex_);
  ++signature_;
}

void FakeStorage::refuse_next(int count) {
  std::lock_guard lock(mutex_);
  refusals_ = count;
}

void FakeStorage::omit(const std::string& hash) {
  std::lock_guard lock(mutex_);
  omitted_.insert(hash);
}

std::size_t FakeStorage::address_requests() const {
  std::lock_guard lock(mutex_);
  return batches_.size();
}

std::vector<std::vector<std::string>> FakeStorage::address_batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<std::string> FakeStorage::uploaded() const {
  std::lock_guard lock(mutex_);
  return uploaded_;
}

std::vector<std::string> FakeStorage::downloaded() const {
  std::lock_guard lock(mutex_);
  return downloaded_;
}

FakeAnswer FakeStorage::answer_addresses(const RecordedRequest& request) {
  const bool download = request.target.ends_with("/chunks/download-urls");
  if (!download && !request.target.ends_with("/chunks/upload-urls")) {
    return FakeAnswer::error(404, "not_found", "no such endpoint");
  }
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array()) {
    return FakeAnswer::error(400, "bad_request", "hashes required");
  }
  std::lock_guard lock(mutex_);
  std::vector<std::string> batch;
  nlohmann::json urls = nlohmann::json::object();
  for (const auto& h : body["hashes"]) {
    std::string hash = h.get<std::string>();
    batch.push_back(hash);
    if (omitted_.contains(hash)) continue;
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
    std::lock_guard lock(mutex_);
    if (request.header("Authorization")) return FakeAnswer::error(400, "bad_request", "storage takes no token");
    if (refusals_ > 0) {
      --refusals_;
      return FakeAnswer::error(403, "forbidden", "refused");
    }
    const std::string op = request.method == "GET" ? "op=get" : "op=put";
    if (query != "sig=" + std::to_string(signature_) + "&" + op) {
      return FakeAnswer::error(403, "forbidden", "signature expired");
    }
    if (request.method == "PUT") {
      if (fs::exists(path)) return FakeAnswer::bytes(409, "");
      std::ofstream(path, std::ios::binary) << request.body;
      uploaded_.push_back(hash);
      return FakeAnswer::bytes(201, "");
    }
    downloaded_.push_back(hash);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return FakeAnswer::error(404, "not_found", "no such object");
  FakeAnswer answer = FakeAnswer::bytes(200, std::string(std::istreambuf_iterator<char>(in), {}));
  answer.content_type = "application/octet-stream";
  return answer;
}

}  // namespace velmarix::service::testing
