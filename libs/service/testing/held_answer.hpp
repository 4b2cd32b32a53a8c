#pragma once
// A service answer held back until the test releases it; the first request
// it answers tells the test that the request has arrived. Every request it
// answers waits for the release, bounded so that a fault cannot hang a suite.

#include <chrono>
#include <future>
#include <mutex>

#include "service/testing/fake_service.hpp"

namespace velmarix::service::testing {

struct HeldAnswer {
  std::promise<void> entered;
  std::once_flag first;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  FakeService::Handler answering(FakeAnswer answer) {
    return [this, answer](const RecordedRequest&) {
      std::call_once(first, [&] { entered.set_value(); });
      (void)released.wait_for(std::chrono::seconds(120));
      return answer;
    };
  }
};

}  // namespace velmarix::service::testing
