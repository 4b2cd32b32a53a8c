#include "telemetry/telemetry.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/json_value.hpp"
#include "base/time_text.hpp"
#include "content/write_file_atomic.hpp"
#include "base/uuid.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "telemetry/state_file.hpp"

namespace velmarix::telemetry {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// events.json's form of one element; the envelope stays a raw JSON value.
struct QueuedRecord {
  std::uint64_t queued_at = 0;
  std::optional<std::string> account;
  nlohmann::json event;

  static constexpr auto json_record() {
    return json::record("Queued", json::field("queued_at", &QueuedRecord::queued_at),
                        json::field("account", &QueuedRecord::account), json::field("event", &QueuedRecord::event));
  }
};

// The element's compact text, keys in the file's order: "queued_at",
// "account", "event" (the envelope with its keys in ascending byte order).
std::string element_text(std::uint64_t queued_at, const std::optional<std::string>& account,
                         const nlohmann::json& event) {
  std::string text = "{\"queued_at\":" + std::to_string(queued_at) + ",\"account\":";
  text += account ? json::write_sorted(nlohmann::json(*account)) : std::string("null");
  text += ",\"event\":";
  text += json::write_sorted(event);
  text += '}';
  return text;
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::uint64_t unix_now(const Clock& clock) {
  return base::unix_seconds(clock ? clock() : std::chrono::system_clock::now());
}

bool is_sendable(const Queued& queued, bool signed_in, const std::optional<std::string>& current_account) {
  if (!queued.account) {
    const auto* name = queued.event.is_object() && queued.event.contains("name") ? &queued.event["name"] : nullptr;
    return name != nullptr && name->is_string() && name->get_ref<const std::string&>() == "client.first_opened";
  }
  return signed_in && current_account && *queued.account == *current_account;
}

std::size_t drop_expired(std::vector<Queued>& queue, std::uint64_t now) {
  return std::erase_if(queue, [now](const Queued& q) {
    const std::uint64_t age = now > q.queued_at ? now - q.queued_at : 0;
    return age >= kMaxAgeSeconds;
  });
}

void remove_sent(std::vector<Queued>& queue, const std::unordered_set<std::uint64_t>& serials) {
  std::erase_if(queue, [&](const Queued& q) { return serials.contains(q.serial); });
}

Telemetry::Telemetry(fs::path path, std::string install_id, std::string client_version, Clock clock)
    : path_(std::move(path)),
      install_id_(std::move(install_id)),
      client_version_(std::move(client_version)),
      clock_(std::move(clock)) {}

std::shared_ptr<Telemetry> Telemetry::open(const fs::path& state_dir, std::string install_id,
                                           std::string client_version, Clock clock) {
  std::shared_ptr<Telemetry> t(
      new Telemetry(state_dir / "events.json", std::move(install_id), std::move(client_version), std::move(clock)));
  auto records = read_state_file<std::vector<QueuedRecord>>(t->path_);
  if (records) {
    // Nobody else can see `t` yet; the lock is for the analysis's sake.
    platform::MutexLock lock(t->queue_mutex_);
    t->queue_.reserve(records->size());
    for (auto& r : *records) {
      Queued q{r.queued_at, std::move(r.account), std::move(r.event), t->next_serial_++, {}};
      q.text = std::make_shared<const std::string>(element_text(q.queued_at, q.account, q.event));
      t->queue_.push_back(std::move(q));
    }
  }
  return t;
}

void Telemetry::set_locale(std::string_view code) {
  if (code != "en" && code != "fr" && code != "es" && code != "de") return;
  platform::MutexLock lock(locale_mutex_);
  locale_ = std::string(code);
}

std::optional<std::string> Telemetry::locale() const {
  platform::MutexLock lock(locale_mutex_);
  return locale_;
}

void Telemetry::set_account(std::optional<std::string> account) {
  platform::MutexLock lock(account_mutex_);
  account_ = std::move(account);
}

std::optional<std::string> Telemetry::account() const {
  platform::MutexLock lock(account_mutex_);
  return account_;
}

void Telemetry::record(std::string_view name, std::optional<std::string> game_id, std::optional<std::string> build_id,
                       nlohmann::json props) {
  record_as(account(), name, std::move(game_id), std::move(build_id), std::move(props));
}

void Telemetry::record_as(std::optional<std::string> account, std::string_view name, std::optional<std::string> game_id,
                          std::optional<std::string> build_id, nlohmann::json props) {
  const std::uint64_t now = unix_now(clock_);

  auto context = nlohmann::json::object();
  context["arch"] = "x86_64";
  context["client_version"] = client_version_;
  context["host"] = "client";
  context["os"] = "linux";
  if (auto code = locale()) context["locale"] = std::move(*code);

  auto envelope = nlohmann::json::object();
  envelope["build_id"] = optional_text(build_id);
  envelope["consent_ads"] = false;
  envelope["consent_analytics"] = consent_analytics.load(std::memory_order_relaxed);
  envelope["context"] = std::move(context);
  envelope["game_id"] = optional_text(game_id);
  envelope["id"] = base::new_uuid_v7();
  envelope["install_id"] = install_id_;
  envelope["name"] = std::string(name);
  envelope["occurred_at"] = base::format_unix_time(now);
  envelope["props"] = std::move(props);
  envelope["schema_version"] = 1;
  envelope["source"] = "launcher";

  // The text is made here, before the queue lock, so that the lock covers
  // only the append and the write copies ready-made texts.
  auto text = std::make_shared<const std::string>(element_text(now, account, envelope));
  std::uint64_t version = 0;
  {
    platform::MutexLock lock(queue_mutex_);
    queue_.push_back(Queued{now, std::move(account), std::move(envelope), next_serial_++, std::move(text)});
    version = ++version_;
  }
  save_queue(version);
}

void Telemetry::save_queue(std::uint64_t version) {
  // Group commit: one write at a time, each of the newest queue. A caller
  // whose change a write already holds (or tried to write) returns without
  // writing; otherwise it waits for the write in progress and then writes
  // everything recorded meanwhile, for itself and those behind it.
  platform::MutexLock file_lock(file_mutex_);
  for (;;) {
    if (attempted_version_ >= version) return;
    if (!writing_) break;
    file_written_.wait(file_mutex_);
  }
  writing_ = true;
  file_lock.unlock();

  // Only the texts' handles are copied under the queue lock; joining them
  // happens outside it, so recorders are not held up by a long queue.
  std::vector<std::shared_ptr<const std::string>> texts;
  std::uint64_t snapshot = 0;
  {
    platform::MutexLock lock(queue_mutex_);
    texts.reserve(queue_.size());
    for (const auto& q : queue_) texts.push_back(q.text);
    snapshot = version_;
  }
  std::size_t size = 2;
  for (const auto& t : texts) size += t->size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) text += ',';
    text += *texts[i];
  }
  text += ']';
  texts.clear();
  // A failed write is dropped: the queue stays in memory and the next save
  // writes it again.
  (void)content::write_file_atomic(path_, text);

  file_lock.lock();
  writing_ = false;
  attempted_version_ = std::max(attempted_version_, snapshot);
  file_lock.unlock();
  file_written_.notify_all();
}

std::expected<std::uint64_t, content::DepotError> Telemetry::flush(const service::ApiClient& api, bool signed_in) {
  // Two flushes at once (the background loop and a sign-in, a sign-out or a
  // restart) would select and send the same events twice.
  platform::MutexLock flush_lock(flush_mutex_);
  const std::optional<std::string> current = account();
  std::uint64_t sent = 0;
  for (;;) {
    auto events = nlohmann::json::array();
    std::unordered_set<std::uint64_t> serials;
    std::uint64_t expired_version = 0;
    bool accounted = false;  // the batch holds events of the current account
    {
      platform::MutexLock lock(queue_mutex_);
      if (drop_expired(queue_, unix_now(clock_)) > 0) expired_version = ++version_;
      for (const auto& q : queue_) {
        if (!is_sendable(q, signed_in, current)) continue;
        events.push_back(q.event);
        serials.insert(q.serial);
        accounted = accounted || q.account.has_value();
        if (serials.size() == kBatchSize) break;
      }
    }
    if (expired_version != 0) save_queue(expired_version);
    if (serials.empty()) return sent;

    auto body = nlohmann::json::object();
    body["events"] = std::move(events);
    // The service files the events under the user of the token they come
    // with: the account's events leave only with that account's tokens,
    // even if another process of the user has signed in to another account
    // since they were recorded. Events of no account need no token, so
    // they also leave where the token store cannot be read.
    auto answer = accounted ? service::request_json_as(api, *current, "POST", "/v1/events", body)
                            : service::request_json(api, "POST", "/v1/events", body, service::TokenNeed::optional);
    if (!answer) return std::unexpected(std::move(answer.error()));

    if (answer->is_object()) {
      auto rejected = answer->find("rejected");
      if (rejected != answer->end() && rejected->is_array() && !rejected->empty()) append_rejected(*rejected);
    }

    // What was sent leaves the queue, rejected entries included. It is
    // removed by the record it came from, not by its envelope's id: a
    // hand-edited envelope without a string id must not be sent again and
    // again.
    std::uint64_t version = 0;
    {
      platform::MutexLock lock(queue_mutex_);
      remove_sent(queue_, serials);
      version = ++version_;
    }
    save_queue(version);
    sent += serials.size();
  }
}

void Telemetry::append_rejected(const nlohmann::json& rejected) {
  // The log is a courtesy for whoever looks into a rejection: every failure
  // here is ignored, and the batch leaves the queue all the same.
  const fs::path log = path_.parent_path() / "events-rejected.log";
  if (auto existing = platform::File::open_read(log)) {
    auto size = existing->size();
    existing->close();
    if (size && *size > kRejectedLogLimit) platform::remove_file(log);
  }
  auto file = platform::File::open_read_write(log);
  if (!file) return;
  auto end = file->size();
  if (!end) return;
  std::uint64_t offset = *end;
  for (const auto& element : rejected) {
    // Compact JSON escapes every control character, so one entry is one line.
    std::string line = base::format_unix_time(unix_now(clock_)) + " " + json::write_sorted(element) + "\n";
    if (!file->write_at(offset, std::as_bytes(std::span(line.data(), line.size())))) offset += line.size();
  }
}

std::map<std::string, std::uint64_t> Telemetry::local_playtime() const {
  const std::optional<std::string> current = account();
  std::map<std::string, std::uint64_t> totals;
  platform::MutexLock lock(queue_mutex_);
  for (const auto& q : queue_) {
    if (q.account != current || !q.event.is_object()) continue;
    auto name = q.event.find("name");
    auto game = q.event.find("game_id");
    if (name == q.event.end() || *name != "play.session_ended") continue;
    if (game == q.event.end() || !game->is_string()) continue;
    std::uint64_t seconds = 0;
    auto props = q.event.find("props");
    if (props != q.event.end() && props->is_object()) {
      auto d = props->find("duration_s");
      if (d != props->end() && d->is_number_unsigned()) {
        seconds = d->get<std::uint64_t>();
      } else if (d != props->end() && d->is_number_integer() && d->get<std::int64_t>() >= 0) {
        seconds = static_cast<std::uint64_t>(d->get<std::int64_t>());
      }
    }
    auto& total = totals[game->get<std::string>()];
    total = seconds > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                        : total + seconds;
  }
  return totals;
}

bool Telemetry::has_queued() const {
  platform::MutexLock lock(queue_mutex_);
  return !queue_.empty();
}

std::vector<Queued> Telemetry::queued() const {
  platform::MutexLock lock(queue_mutex_);
  return queue_;
}

}  // namespace velmarix::telemetry
