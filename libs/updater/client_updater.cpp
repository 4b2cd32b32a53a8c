/*
 * Runs the client's self-update. A check fetches the release manifest and picks a newer release.
 * It then downloads that release while reporting progress, verifies its minisign signature and
 * signed version, and keeps the bytes until a caller takes them for install. Shared state sits in
 * locked_ behind mutex_. Every status change goes through set_update_status, which sends the whole
 * snapshot as JSON to the sink after the lock is released. check_guard_ lets one check run at a
 * time. A constructor that finds the build unconfigured or the folder unusable sets no endpoint,
 * and every later check then returns at once.
 */
#include "updater/client_updater.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "base/time_text.hpp"
#include "service/http_client.hpp"
#include "updater/minisign.hpp"

namespace velmarix::updater {
namespace {

// The manifest body may hold at most 1 MiB (1 << 20 bytes); a larger one is reported as too large.
constexpr std::uint64_t kManifestLimit = 1u << 20;

const char* status_name(UpdateStatus::Kind kind) {
  switch (kind) {
    case UpdateStatus::Kind::Disabled:
      return "disabled";
    case UpdateStatus::Kind::Idle:
      return "idle";
    case UpdateStatus::Kind::Checking:
      return "checking";
    case UpdateStatus::Kind::UpToDate:
      return "up_to_date";
    case UpdateStatus::Kind::Downloading:
      return "downloading";
    case UpdateStatus::Kind::Ready:
      return "ready";
    case UpdateStatus::Kind::Failed:
      return "failed";
    case UpdateStatus::Kind::Installing:
      return "installing";
  }
  return "idle";
}

// The Unicode White_Space characters, so a key padded with, say, no-break spaces still counts as
// blank.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the UTF-8 text holds nothing but white space.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    // The lead byte gives the number of continuation bytes: none below 0x80, one below 0xE0, two
    // below 0xF0, otherwise three. For example, E3 80 80 gives 3, then 0xC0, then 0x3000, which is
    // a space. A sequence cut off at the end is decoded from the bytes present.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_unicode_space(c)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  // An empty text is blank.
  return true;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  char* value = nullptr;
  // A part curl cannot give is left empty, which check_transport then treats as not https.
  if (curl_url_get(h.get(), CURLUPART_SCHEME, &value, 0) == CURLUE_OK) {
    parts.scheme = value;
    curl_free(value);
  }
  value = nullptr;
  if (curl_url_get(h.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK) {
    parts.host = value;
    curl_free(value);
  }
  return parts;
}

bool is_loopback_host(std::string_view host) {
  // curl returns an IPv6 host in brackets, so "[::1]" is the form that usually matches.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// The standard reason phrase of an HTTP status.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // A status missing from this table reads as "<unknown status code>" in the download error.
      return "<unknown status code>";
  }
}

std::string describe(const service::HttpFailure& failure) {
  switch (failure.kind) {
    case service::HttpFailureKind::Connect:
      return "error sending request: cannot reach the server";
    case service::HttpFailureKind::Timeout:
      return "error sending request: operation timed out";
    case service::HttpFailureKind::Other:
    // Other and Cancelled both append the failure's own text to the common prefix.
    case service::HttpFailureKind::Cancelled:
      break;
  }
  return "error sending request: " + failure.text;
}

}  // namespace

std::string snapshot_to_json(const UpdateSnapshot& snapshot) {
  // Written by hand: the keys' order is part of the form and the object is flat.
  std::string out;
  out.reserve(128);
  auto text = [](const std::string& s) {
    // nlohmann's replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so a bad
    // message still yields valid JSON.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const UpdateStatus& s = snapshot.status;
  out += "{\"status\":\"";
  out += status_name(s.kind);
  out += '"';
  // Only some kinds add fields. Failed adds reason when set, and adds version with failed_at when
  // a version is set. Disabled adds reason and message together only when a reason is set. Every
  // other kind adds nothing here.
  switch (s.kind) {
    case UpdateStatus::Kind::Downloading:
      // For example:
      // {"status":"downloading","version":"1.2.0","percent":40,"current_version":"1.1.0","required":false,"notes":null}.
      // percent is null until the total size is known.
      out += ",\"version\":" + text(s.version) + ",\"percent\":";
      // The uint8_t is promoted to int for std::to_string, so 40 prints as "40", not as a
      // character.
      out += s.percent ? std::to_string(*s.percent) : "null";
      break;
    case UpdateStatus::Kind::Ready:
    case UpdateStatus::Kind::Installing:
      out += ",\"version\":" + text(s.version);
      break;
    case UpdateStatus::Kind::Failed:
      out += ",\"message\":" + text(s.message);
      if (!s.reason.empty()) out += ",\"reason\":" + text(s.reason);
      if (!s.version.empty())
        out += ",\"version\":" + text(s.version) + ",\"failed_at\":" + std::to_string(s.failed_at);
      break;
    case UpdateStatus::Kind::Disabled:
      if (!s.reason.empty()) out += ",\"reason\":" + text(s.reason) + ",\"message\":" + text(s.message);
      if (!s.folder.empty()) out += ",\"folder\":" + text(s.folder);
      break;
    default:
      break;
  }
  out += ",\"current_version\":" + text(snapshot.current_version);
  out += snapshot.required ? ",\"required\":true" : ",\"required\":false";
  out += ",\"notes\":";
  out += snapshot.notes ? text(*snapshot.notes) : "null";
  out += '}';
  return out;
}

std::optional<std::optional<std::uint8_t>> DownloadProgress::add(std::uint64_t length,
                                                                 std::optional<std::uint64_t> total) {
  // received_ counts the bytes of all calls. Taking the smaller of received and total caps the
  // percent at 100: 150 of 100 bytes gives 100, and 37 of 200 gives 18. With no total, or a total
  // of zero, the percent is none.
  received_ += length;
  std::optional<std::uint8_t> percent;
  if (total && *total > 0) percent = static_cast<std::uint8_t>(std::min(received_, *total) * 100 / *total);
  // Only a change from the last value is returned, so each percent (and the first none) reaches
  // the status once.
  if (percent == last_) return std::nullopt;
  last_ = percent;
  return percent;
}

bool has_updater_pubkey(const nlohmann::json& plugins) {
  // Each level must have the expected JSON type. A key made only of white space counts as missing.
  if (!plugins.is_object()) return false;
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return false;
  auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return false;
  return !is_blank(key->get_ref<const std::string&>());
}

ClientUpdater::ClientUpdater(UpdaterSettings settings, StatusSink sink)
    : settings_(std::move(settings)), sink_(std::move(sink)) {
  // The endpoint counts only when it holds non-space text. A relative endpoint, a missing key or a
  // current version that is not semver leaves the updater disabled.
  std::optional<std::string> endpoint;
  if (!is_blank(settings_.endpoint)) endpoint = settings_.endpoint;
  const bool configured = endpoint && is_absolute_url(*endpoint) && has_updater_pubkey(settings_.plugins) &&
                          parse_semver(settings_.current_version).has_value();
  if (!configured) {
    locked_.status = UpdateStatus::disabled();
    return;
  }
  // These statuses return before http_ and endpoint_ are set, so check_client_update never runs
  // for a folder that is foreign or cannot be changed.
  if (settings_.foreign_folder) {
    locked_.status = settings_.foreign_marker_too_large ? UpdateStatus::marker_too_large(*settings_.foreign_folder)
                                                        : UpdateStatus::not_own_folder(*settings_.foreign_folder);
    return;
  }
  if (settings_.unchangeable_folder) {
    locked_.status = UpdateStatus::folder_unchangeable(*settings_.unchangeable_folder, settings_.unchangeable_why);
    return;
  }
  service::HttpTimeouts timeouts;
  timeouts.request = settings_.manifest_timeout;
  // The user agent carries the version: an agent "X" with version 1.4.0 sends "X/1.4.0".
  auto client = service::HttpClient::create(settings_.user_agent + "/" + settings_.current_version, timeouts);
  // Without an HTTP client the updater is disabled like an unconfigured build.
  if (!client) {
    locked_.status = UpdateStatus::disabled();
    return;
  }
  http_ = std::move(*client);
  endpoint_ = std::move(endpoint);
  locked_.status = UpdateStatus::idle();
  // The client that an update which did not start was put back to says so
  // from its start.
  if (auto failed = refused_release()) locked_.status = UpdateStatus::did_not_start(*failed);
}

std::optional<FailedUpdate> ClientUpdater::refused_release() const {
  const auto& failed = settings_.failed_update;
  // failed_update_holds decides from the current version and the time now whether a recorded
  // failure still counts.
  if (!failed || !failed_update_holds(*failed, settings_.current_version, base::unix_now())) return std::nullopt;
  return failed;
}

ClientUpdater::~ClientUpdater() = default;

UpdateSnapshot ClientUpdater::update_snapshot() const {
  platform::MutexLock lock(mutex_);
  // The fields are copied under one lock, so they describe the same moment.
  return {locked_.status, settings_.current_version, locked_.required, locked_.notes};
}

void ClientUpdater::set_update_status(UpdateStatus status) {
  {
    platform::MutexLock lock(mutex_);
    // "disabled" has no way out.
    if (locked_.status.kind == UpdateStatus::Kind::Disabled) return;
    locked_.status = std::move(status);
  }
  // The JSON is built from a fresh snapshot after mutex_ is released, so the sink runs without the
  // lock held and may call update_snapshot itself.
  auto json = snapshot_to_json(update_snapshot());
  if (sink_) sink_(json);
}

std::string ClientUpdater::check_transport(const std::string& url) const {
  auto parts = url_parts(url);
  // Only https passes, apart from plain http to a loopback host in a local build. An empty result
  // means allowed; any text is the reason for refusing.
  if (!parts) return "relative URL without a base";
  if (parts->scheme == "https") return {};
  if (settings_.local_build && parts->scheme == "http" && is_loopback_host(parts->host)) return {};
  return "insecure";
}

std::expected<std::optional<FoundRelease>, std::string> ClientUpdater::fetch_manifest() {
  service::HttpRequest request;
  request.method = "GET";
  request.url = *endpoint_;
  request.headers = {"Accept: application/json"};
  request.body_limit = kManifestLimit;
  request.total_timeout = settings_.manifest_timeout;
  // Only a 2xx status other than 204 has its body kept; any other status needs only its code.
  request.want_body = [](std::uint16_t status) { return status != 204 && status >= 200 && status < 300; };
  auto answer = http_->send(request);
  if (!answer) return std::unexpected(describe(answer.error()));
  // 204 means no release is offered: an empty optional, which the check reports as up to date.
  if (answer->status == 204) return std::optional<FoundRelease>{};
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("Could not fetch a valid release JSON from the remote");
  }
  // The body's error and size limit are checked only after the status is known to be a success.
  if (answer->body_error) return std::unexpected(describe(*answer->body_error));
  if (answer->over_limit) return std::unexpected("error decoding response body: the update manifest is too large");
  auto manifest = read_release_manifest(answer->body);
  if (!manifest) return std::unexpected(manifest.error());
  // parse_semver cannot fail here, because the constructor sets an endpoint only when the current
  // version parsed.
  return newer_release(*manifest, *parse_semver(settings_.current_version));
}

std::expected<std::string, std::string> ClientUpdater::download(const FoundRelease& release) {
  // Each release's own URL is checked, not only the endpoint it came from.
  if (!check_transport(release.url).empty()) {
    return std::unexpected("The update download must use a secure protocol like `https`.");
  }
  DownloadProgress progress;
  service::HttpRequest request;
  request.method = "GET";
  request.url = release.url;
  request.headers = {"Accept: application/octet-stream"};
  request.body_limit = settings_.max_installer_bytes;
  request.stall_timeout = settings_.stall_timeout;
  // The callback holds progress and release by reference; both outlive send. Each changed percent
  // becomes a downloading status for the sink.
  request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    if (auto changed = progress.add(chunk.size(), total)) {
      set_update_status(UpdateStatus::downloading(release.version, *changed));
    }
  };
  auto answer = http_->send(request);
  if (!answer) return std::unexpected(describe(answer.error()));
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("`Download request failed with status: " + std::to_string(answer->status) + " " +
                           std::string(reason_phrase(answer->status)) + "`");
  }
  if (answer->over_limit) return std::unexpected("the update is larger than the client accepts");
  if (answer->body_error) return std::unexpected(describe(*answer->body_error));

  std::string bytes = std::move(answer->body);
  // The key exists and is a non-blank string, because the constructor checked has_updater_pubkey
  // before setting an endpoint. On success, verify_minisign returns the comment that
  // check_signed_version compares with the announced version.
  const auto& updater = settings_.plugins["updater"];
  auto comment = verify_minisign(updater["pubkey"].get<std::string>(), release.signature,
                                 {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!comment) return std::unexpected(comment.error());
  if (auto ok = check_signed_version(*comment, release.announced, settings_.require_signed_version); !ok) {
    return std::unexpected(ok.error());
  }
  // The bytes come back only once both the signature and the version check pass.
  return bytes;
}

void ClientUpdater::check_client_update() {
  // No endpoint means the constructor stopped early, so there is nothing to check.
  if (!endpoint_) return;
  // A second concurrent check returns at once instead of waiting. The guard adopts the lock, so
  // every return below releases it.
  if (!check_guard_.try_lock()) return;
  platform::MutexLock guard(check_guard_, std::adopt_lock);
  {
    platform::MutexLock lock(mutex_);
    // Once an update is ready or installing, a check keeps it instead of replacing the downloaded
    // bytes.
    if (locked_.status.kind == UpdateStatus::Kind::Ready || locked_.status.kind == UpdateStatus::Kind::Installing)
      return;
  }
  set_update_status(UpdateStatus::checking());
  // The endpoint is checked after "checking" is sent, so a refused transport shows as a failed
  // check.
  if (!check_transport(*endpoint_).empty()) {
    set_update_status(UpdateStatus::failed("The configured updater endpoint must use a secure protocol like `https`."));
    return;
  }
  auto found = fetch_manifest();
  if (!found) {
    set_update_status(UpdateStatus::failed(found.error()));
    return;
  }
  if (!*found) {
    set_update_status(UpdateStatus::up_to_date());
    return;
  }
  // A release with the same version as a recorded failure that still holds is not downloaded
  // again, and the did-not-start status stays.
  FoundRelease release = std::move(**found);
  // The release that did not start a moment ago would fail the same way:
  // the status keeps saying so, and nothing is downloaded.
  if (auto failed = refused_release(); failed && failed->version == release.version) {
    set_update_status(UpdateStatus::did_not_start(*failed));
    return;
  }
  {
    platform::MutexLock lock(mutex_);
    // required and notes are set before the download, so every snapshot during it already carries
    // them.
    locked_.required = update_required(settings_.current_version, release.raw);
    locked_.notes = release.notes;
  }
  set_update_status(UpdateStatus::downloading(release.version, std::nullopt));
  auto bytes = download(release);
  if (!bytes) {
    set_update_status(UpdateStatus::failed(bytes.error()));
    return;
  }
  // The version is copied because release is moved into locked_ below.
  std::string version = release.version;
  {
    platform::MutexLock lock(mutex_);
    // Bytes and release are stored before the status turns ready.
    locked_.downloaded = std::move(*bytes);
    locked_.pending_update = std::move(release);
  }
  set_update_status(UpdateStatus::ready(std::move(version)));
}

std::optional<ClientUpdater::Pending> ClientUpdater::take_pending_if_ready() {
  platform::MutexLock lock(mutex_);
  // All three conditions must hold. Taking clears both fields but leaves the status ready, so a
  // second take gets nothing until put_back returns them.
  if (locked_.status.kind != UpdateStatus::Kind::Ready || !locked_.pending_update || !locked_.downloaded) {
    return std::nullopt;
  }
  Pending out{std::move(*locked_.pending_update), std::move(*locked_.downloaded)};
  locked_.pending_update.reset();
  locked_.downloaded.reset();
  return out;
}

// The status is left untouched, so while it is still ready, a later take_pending_if_ready can hand
// out the same release and bytes again.
void ClientUpdater::put_back(Pending pending) {
  platform::MutexLock lock(mutex_);
  locked_.pending_update = std::move(pending.release);
  locked_.downloaded = std::move(pending.bytes);
}

}  // namespace velmarix::updater
