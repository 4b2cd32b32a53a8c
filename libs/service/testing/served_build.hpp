#pragma once
// The fake service's answers for a published build, in the service's own
// record forms: the build current on a game's channel (for linux-x86_64),
// and a build's signed manifest. The manifest is given apart from the build
// so that a test can serve another build's manifest under a build's id.

#include <string_view>

#include "content/manifest.hpp"
#include "service/testing/fake_service.hpp"

namespace velmarix::service::testing {

void serve_channel_build(FakeService& service, std::string_view game_id, std::string_view channel,
                         const content::VerifiedManifest& build);

void serve_manifest(FakeService& service, std::string_view build_id, const content::Envelope& signed_manifest);

}  // namespace velmarix::service::testing
