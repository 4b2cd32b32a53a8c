#pragma once
// FakePublishService: the service's publishing endpoints on a FakeService,
// beside a FakeStorage that holds the chunk bodies. It behaves as the
// service does: the game lookup answers the game it was given; a declaration
// reads the manifest and answers the chunks the storage lacks; finalize
// answers "failed" when a declared chunk never arrived, else the scripted
// statuses (the first from finalize, the rest from the status polls);
// promotion answers the channel's new build, or a scripted refusal.
//
// Scripted answers queued on the FakeService for an exact target (push/set)
// still come first, so a test can make any endpoint refuse.
//
// Thread-safety: every member may be called from any thread; `mutex_` guards
// the scripts and the records. Requests are answered on the service's threads.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mutex.hpp"
#include "service/testing/fake_service.hpp"
#include "service/testing/fake_storage.hpp"

namespace velmarix::publish::testing {

using service::testing::FakeAnswer;
using service::testing::FakeService;
using service::testing::FakeStorage;
using service::testing::RecordedRequest;

struct PublishGameRecord {
  std::string id;
  std::string slug;
  std::string title = "A Game";
  std::string status = "released";
};

class FakePublishService {
 public:
  FakePublishService(FakeService& service, FakeStorage& storage, PublishGameRecord game);

  // The statuses finalize and the polls answer, in order; the last repeats.
  // "ready" alone at first.
  void final_statuses(std::vector<std::string> statuses, std::optional<std::string> scan_status = std::nullopt);
  // Called whenever finalize or a status poll is answered, before the answer.
  void on_finalize(std::function<void()> hook);
  // The answer of the next promotion (then success again).
  void refuse_promotion(FakeAnswer answer);

  std::vector<std::string> declared_manifests() const;
  // The "missing" list of every declaration.
  std::vector<std::vector<std::string>> declared_missing() const;
  // Bodies of the promotion requests, in order.
  std::vector<std::string> promotions() const;
  std::size_t finalizations() const;
  std::size_t status_polls() const;

  static std::string game_target(std::string_view slug) { return "/v1/publish/games/" + std::string(slug); }

 private:
  FakeAnswer declare(const RecordedRequest& request);
  FakeAnswer finalize(const std::string& build_id, bool poll);
  FakeAnswer promote(const std::string& build_id, const RecordedRequest& request);

  FakeService& service_;
  FakeStorage& storage_;
  const PublishGameRecord game_;
  mutable platform::Mutex mutex_;
  std::vector<std::string> statuses_ GUARDED_BY(mutex_) = {"ready"};
  std::optional<std::string> scan_status_ GUARDED_BY(mutex_);
  std::map<std::string, std::size_t> status_served_ GUARDED_BY(mutex_);        // by build id
  std::map<std::string, std::vector<std::string>> chunks_ GUARDED_BY(mutex_);  // declared hashes by build id
  std::function<void()> on_finalize_ GUARDED_BY(mutex_);
  std::deque<FakeAnswer> promotion_refusals_ GUARDED_BY(mutex_);
  std::vector<std::string> manifests_ GUARDED_BY(mutex_);
  std::vector<std::vector<std::string>> missing_ GUARDED_BY(mutex_);
  std::vector<std::string> promotions_ GUARDED_BY(mutex_);
  std::size_t finalizations_ GUARDED_BY(mutex_) = 0;
  std::size_t polls_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmarix::publish::testing
