/*
 * Registers fixed 200 JSON answers on the fake service for a published build: one for a game
 * channel's current build, one for a build's signed manifest, each set for one GET route.
 */
#include "service/testing/served_build.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace velmarix::service::testing {

void serve_channel_build(FakeService& service, std::string_view game_id, std::string_view channel,
                         const content::VerifiedManifest& build) {
  // The answer takes build id, version and sizes from the manifest and manifest_id from the
  // verified wrapper; scan_status is always clean.
  service.set("GET",
              "/v1/games/" + std::string(game_id) + "/channels/" + std::string(channel) +
                  "/build?platform=linux-x86_64",
              FakeAnswer::json(200, nlohmann::json{{"build_id", build.manifest.build_id},
                                                   {"version", build.manifest.version},
                                                   {"manifest_id", build.manifest_id},
                                                   {"download_size", build.manifest.download_size},
                                                   {"install_size", build.manifest.install_size},
                                                   {"scan_status", "clean"}}
                                        .dump()));
}

// The route is keyed by the given build_id, not by anything in the envelope, so any envelope can
// be served for any build; its three fields go into the body as given.
void serve_manifest(FakeService& service, std::string_view build_id, const content::Envelope& signed_manifest) {
  service.set("GET", "/v1/builds/" + std::string(build_id) + "/manifest",
              FakeAnswer::json(200, nlohmann::json{{"manifest", signed_manifest.manifest},
                                                   {"signature", signed_manifest.signature},
                                                   {"key_id", signed_manifest.key_id}}
                                        .dump()));
}

}  // namespace velmarix::service::testing
