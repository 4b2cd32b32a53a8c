#pragma once
// FakeStorage: the service's chunk storage behind a FakeService. It answers
// the download- and upload-address requests of every build with signed
// addresses on the same fake service, serves GET of stored chunk bodies from
// a folder (files named by hash) and keeps PUT bodies there. Addresses carry a
// signature that `expire_addresses` invalidates, so a test can make the
// storage refuse addresses the client still holds, as an expired signature
// would be refused. Storage bodies stay out of the service's request log.
//
// Thread-safety: all members may be called from any thread; `mutex_` guards
// the counters and settings (GUARDED_BY) and is never held while a body is
// written. Requests are answered on the service's threads.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/mutex.hpp"
#include "service/testing/fake_service.hpp"

namespace velmarix::service::testing {

class FakeStorage {
 public:
  FakeStorage(FakeService& service, std::filesystem::path folder);

  // Addresses handed out so far stop working (answered 403).
  void expire_addresses();
  // The next `count` storage requests are refused (403) whatever their signature.
  void refuse_next(int count);
  // The next `count` bodies served stop after `after` bytes and send nothing
  // more until the service stops, as a connection whose packets are dropped.
  void stall_next(int count, std::size_t after);
  // Then the next `count` downloads are closed without an answer, as each
  // attempt ends on a network that drops every packet.
  void drop_next(int count);
  // Address answers leave this hash out.
  void omit(const std::string& hash);

  std::size_t address_requests() const;
  // The hashes of every address request, batch by batch.
  std::vector<std::vector<std::string>> address_batches() const;
  // Hashes whose bodies arrived by PUT (in arrival order) or left by GET.
  std::vector<std::string> uploaded() const;
  std::vector<std::string> downloaded() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  FakeAnswer answer_addresses(const RecordedRequest& request);
  FakeAnswer answer_storage(const RecordedRequest& request);

  FakeService& service_;
  std::filesystem::path folder_;
  mutable platform::Mutex mutex_;
  int signature_ GUARDED_BY(mutex_) = 1;
  int refusals_ GUARDED_BY(mutex_) = 0;
  int stalls_ GUARDED_BY(mutex_) = 0;
  int drops_ GUARDED_BY(mutex_) = 0;
  std::size_t stall_after_ GUARDED_BY(mutex_) = 0;
  std::set<std::string> omitted_ GUARDED_BY(mutex_);
  std::vector<std::vector<std::string>> batches_ GUARDED_BY(mutex_);
  std::vector<std::string> uploaded_ GUARDED_BY(mutex_), downloaded_ GUARDED_BY(mutex_);
  std::set<std::string> writing_ GUARDED_BY(mutex_);  // PUT bodies being written
};

}  // namespace velmarix::service::testing
