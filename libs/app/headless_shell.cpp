/*
 * Implements the windowless Shell by recording every call under one mutex and signalling
 * `changed_` when an event or a focus request arrives, so a test can block in wait_for while the
 * back end works on other threads. The event sink, the URL hook and the exit hooks are copied out
 * under the lock and run after it is released, so a callback may call back into the shell without
 * deadlocking on `mutex_`.
 */
#include "app/headless_shell.hpp"

namespace velmarix::app {

HeadlessShell::HeadlessShell(std::vector<std::string> startup_urls) : startup_urls_(std::move(startup_urls)) {}

void HeadlessShell::set_event_sink(EventSink sink) {
  platform::MutexLock lock(mutex_);
  sink_ = std::move(sink);
}

void HeadlessShell::set_url_hook(UrlHook hook) {
  platform::MutexLock lock(mutex_);
  url_hook_ = std::move(hook);
}

void HeadlessShell::push_pick(PickedPath pick) {
  platform::MutexLock lock(mutex_);
  picks_.push_back(std::move(pick));
}

// The event is stored before the sink runs, so a waiter woken by `changed_` already sees it even
// while a slow sink is still writing.
void HeadlessShell::emit(std::string_view event, const nlohmann::json& payload) {
  ShellEvent e{std::string(event), payload};
  EventSink sink;
  {
    platform::MutexLock lock(mutex_);
    events_.push_back(e);
    sink = sink_;
  }
  changed_.notify_all();
  if (sink) sink(e);
}

void HeadlessShell::restore_and_focus_main() {
  {
    platform::MutexLock lock(mutex_);
    ++focus_count_;
  }
  changed_.notify_all();
}

// The start folder is recorded even when no pick is queued; in that case the answer is nullopt,
// the same as a cancelled picker.
PickedPath HeadlessShell::pick_folder(const std::filesystem::path& start) {
  platform::MutexLock lock(mutex_);
  pick_starts_.push_back(start);
  if (picks_.empty()) return std::nullopt;
  PickedPath pick = std::move(picks_.front());
  picks_.pop_front();
  return pick;
}

// Only http and https addresses are accepted; anything else fails without being recorded or
// reaching the hook.
std::expected<void, std::string> HeadlessShell::open_url(std::string_view address, NotOpened not_opened) {
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return std::unexpected(std::string("only web addresses can be opened"));
  }
  UrlHook hook;
  {
    platform::MutexLock lock(mutex_);
    urls_.emplace_back(address);
    hook = url_hook_;
  }
  // A null NotOpened is replaced by a no-op, so the hook may call it without checking.
  if (hook) hook(std::string(address), not_opened ? not_opened : NotOpened([] {}));
  return {};
}

std::expected<void, std::string> HeadlessShell::open_folder(const std::filesystem::path& folder) {
  platform::MutexLock lock(mutex_);
  folders_.push_back(folder);
  return {};
}

std::vector<std::string> HeadlessShell::startup_urls() {
  platform::MutexLock lock(mutex_);
  return startup_urls_;
}

void HeadlessShell::on_exit(std::function<void()> hook) {
  platform::MutexLock lock(mutex_);
  exit_hooks_.push_back(std::move(hook));
}

// Swapping the hooks out empties the list, so a second exit runs nothing, and hooks added while
// these run wait for a later exit.
void HeadlessShell::exit() {
  std::vector<std::function<void()>> hooks;
  {
    platform::MutexLock lock(mutex_);
    hooks.swap(exit_hooks_);
  }
  for (auto& hook : hooks) hook();
}

std::vector<ShellEvent> HeadlessShell::events() const {
  platform::MutexLock lock(mutex_);
  return events_;
}

std::vector<ShellEvent> HeadlessShell::events_named(std::string_view name) const {
  platform::MutexLock lock(mutex_);
  std::vector<ShellEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

// The predicate recounts every matching event on each wake, so `count` is a total since
// construction, not arrivals after the call.
bool HeadlessShell::wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds limit) const {
  platform::MutexLock lock(mutex_);
  return changed_.wait_for(mutex_, limit, [&]() REQUIRES(mutex_) {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name ? 1 : 0;
    return n >= count;
  });
}

int HeadlessShell::focus_count() const {
  platform::MutexLock lock(mutex_);
  return focus_count_;
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  platform::MutexLock lock(mutex_);
  return urls_;
}

std::vector<std::filesystem::path> HeadlessShell::opened_folders() const {
  platform::MutexLock lock(mutex_);
  return folders_;
}

std::vector<std::filesystem::path> HeadlessShell::pick_starts() const {
  platform::MutexLock lock(mutex_);
  return pick_starts_;
}

}  // namespace velmarix::app
