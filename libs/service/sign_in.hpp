#pragma once
// Browser sign-in with the authorization-code flow and PKCE (S256). The client
// listens on a loopback port of its own, opens the service's sign-in page with
// a one-time challenge and state, and waits for the browser to come back to
// http://127.0.0.1:{port}/cb with a code. Exchanging the code for tokens is the
// token logic's job, not this file's.
//
// A PendingSignIn belongs to one caller; it is handed whole to the thread that
// waits. The only thing shared across threads is the cancel flag, which other
// threads set and the waiting thread reads.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "content/error.hpp"

namespace velmarix::service {

class LoopbackListener;

struct PendingSignIn {
  std::string state;                           // 32 characters; only a callback with exactly this value counts
  std::string code_verifier;                   // 64 characters; never sent to the browser
  std::string url;                             // the sign-in page to open
  std::shared_ptr<LoopbackListener> listener;  // closed when the last copy is dropped
  std::uint16_t port = 0;
};

content::Result<PendingSignIn> start_sign_in(std::string_view web_base, std::string_view install_id,
                                             std::string_view client);

// Waits until the browser returns with a code (returned), an error (Auth), the
// time limit passes (Auth) or `cancel` is set (Cancelled). Foreign, malformed or
// incomplete callbacks are answered and the wait goes on.
content::Result<std::string> wait_for_sign_in(const PendingSignIn& pending, std::chrono::nanoseconds limit,
                                              const std::atomic<bool>* cancel);

// Opens an http:// or https:// address in the default browser.
content::Status open_url(std::string_view address);

// The bytes of one answer to the browser: status line, headers and page.
std::string http_reply(std::string_view status, std::string_view message);

// `count` random bytes as unpadded base64url text.
content::Result<std::string> random_token(std::size_t count);
std::array<std::uint8_t, 32> pkce_challenge(std::string_view code_verifier);

}  // namespace velmarix::service
