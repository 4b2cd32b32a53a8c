#pragma once
// RemoteStack: the fake service with its chunk storage and a client signed
// in to it, the stack a test of RemoteSource or RemoteSink runs against; and
// the chunk helpers those tests share. Each test makes its own stack, used
// from the test's thread (the service answers on its own threads).
//
// The stack's temporary folder comes from platform's test doubles, which the
// tests that use it link already.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/temp_dir.hpp"
#include "service/api_client.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/fake_service.hpp"
#include "service/testing/fake_storage.hpp"

namespace velmarix::service::testing {

struct RemoteStack {
  platform::testing::TempDir tmp;
  FakeService service;
  FakeStorage storage{service, tmp.path() / "storage"};
  ApiClientPtr api = client_for(service, Credentials{Credentials::Token{"t0ken"}});
};

// The bytes of a text, as a chunk's body.
std::vector<std::byte> bytes_of(std::string_view text);

// Stores `content` as a compressed chunk in a storage folder (named by its
// hash, as FakeStorage serves it); returns the hash.
std::string put_chunk(const std::filesystem::path& folder, std::string_view content);

}  // namespace velmarix::service::testing
