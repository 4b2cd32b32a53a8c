#include "local-service/build_reviews.hpp"

#include <algorithm>

#include "base/time_text.hpp"
#include "local-service/game_records.hpp"
#include "local-service/options.hpp"
#include "local-service/publish_rules.hpp"

namespace velmarix::local_service {

std::expected<bool, std::string> request_review(Transaction& s, const std::string& build_id, const std::string& channel,
                                                const std::string& user_id, std::int64_t now) {
  auto r = s.run(
      "INSERT INTO build_reviews (build_id, channel, requested_by, requested_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (build_id) DO NOTHING",
      {build_id, channel, user_id, now});
  if (!r) return std::unexpected(r.error());
  auto refused = s.one("SELECT 1 FROM build_reviews WHERE build_id = ? AND outcome = 'refused'", {build_id});
  if (!refused) return std::unexpected(refused.error());
  return !*refused;
}

namespace {

// The build on the request's channel for the request's platform, when there
// is one (SQL joined to `build_reviews` and its `builds` row). Builds are
// ordered by when they were declared, the row's order within one second.
constexpr std::string_view kLiveBuild =
    "LEFT JOIN channels ON channels.game_id = builds.game_id AND channels.channel = build_reviews.channel AND "
    "channels.platform = builds.platform LEFT JOIN builds AS live ON live.id = channels.build_id ";
constexpr std::string_view kLiveIsNewer = "(live.created_at, live.rowid) > (builds.created_at, builds.rowid)";
// Whether an undecided request waits, which is what the list shows and what
// staff decide on: it ends once its build is no longer ready, or once its
// channel holds, for its platform, the build or one declared after it (the
// studio's later builds went on once the first was released, or the studio
// put this one there itself after another was released).
const std::string kWaits =
    "builds.status = 'ready' AND (live.id IS NULL OR NOT (" + std::string(kLiveIsNewer) + " OR live.id = builds.id))";

}  // namespace

std::expected<std::vector<PendingReview>, std::string> pending_reviews(Session& s) {
  static const std::string sql =
      "SELECT build_reviews.build_id, games.slug, games.title, builds.platform, builds.version, build_reviews.channel, "
      "build_reviews.requested_at FROM build_reviews JOIN builds ON builds.id = build_reviews.build_id "
      "JOIN games ON games.id = builds.game_id " +
      std::string(kLiveBuild) + "WHERE build_reviews.decided_at IS NULL AND " + kWaits +
      " ORDER BY build_reviews.requested_at, build_reviews.rowid";
  auto rows = s.query(sql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<PendingReview> out;
  for (const Row& r : *rows) {
    out.push_back({r.text("build_id"), r.text("slug"), r.text("title"), r.text("platform"), r.text("version"),
                   r.text("channel"), r.integer("requested_at")});
  }
  return out;
}

std::expected<void, std::string> decide_review(Database& db, const std::string& build_id, ReviewDecision decision,
                                               std::int64_t now, bool allow_older) {
  auto tx = db.begin();
  if (!tx) return std::unexpected("the decision was not taken: " + tx.error().what);
  auto& s = *tx;
  static const std::string sql =
      "SELECT builds.game_id, builds.platform, build_reviews.channel, live.id AS live_id, "
      "live.version AS live_version, coalesce(" +
      std::string(kLiveIsNewer) + ", 0) AS older, (" + kWaits +
      ") AS waits, EXISTS (SELECT 1 FROM channels WHERE channels.build_id = builds.id) AS on_a_channel "
      "FROM build_reviews JOIN builds ON builds.id = build_reviews.build_id " +
      std::string(kLiveBuild) +
      "WHERE build_reviews.build_id = ? AND build_reviews.decided_at IS NULL AND builds.status = 'ready'";
  auto row = s.one(sql, {build_id});
  if (!row) return std::unexpected(row.error());
  const bool release = decision == ReviewDecision::Release;
  // Beyond what waits, staff may only put an older build back onto its
  // channel, and only when they say so.
  const bool older = *row && (*row)->integer("older") != 0;
  if (!*row || ((*row)->integer("waits") == 0 && !(release && older))) {
    return std::unexpected("no build waits for a review under the id " + build_id);
  }
  if (release && older && !allow_older) {
    return std::unexpected("the " + (*row)->text("channel") + " build for " + (*row)->text("platform") + " (" +
                           (*row)->text("live_id") + ", version " + (*row)->text("live_version") + ") is newer than " +
                           build_id + ": releasing it would put an older build back; add --allow-older to do so");
  }
  auto done = s.run("UPDATE build_reviews SET outcome = ?, decided_at = ? WHERE build_id = ?",
                    {std::string(release ? "released" : "refused"), now, build_id});
  if (!done) return std::unexpected(done.error());
  if (release) {
    if (auto put = put_on_channel(s, (*row)->text("game_id"), (*row)->text("channel"), (*row)->text("platform"),
                                  build_id, now);
        !put) {
      return put;
    }
  } else if ((*row)->integer("on_a_channel") == 0) {
    // A rejected build is served to nobody: one that another channel holds
    // (a Beta build asked onto Stable) stays there for that channel's
    // players, and is only kept off this one.
    if (auto rejected = s.run("UPDATE builds SET status = 'rejected' WHERE id = ?", {build_id}); !rejected) {
      return std::unexpected(rejected.error());
    }
  }
  return s.commit();
}

int run_review_command(const std::vector<std::string>& args, const platform::EnvironmentLookup& env, std::ostream& out,
                       std::ostream& err) {
  const std::string usage =
      "usage: velmarix-local-service review list | release BUILD_ID [--allow-older] | refuse BUILD_ID "
      "[--data-dir DIR]\n";
  if (args.empty()) {
    err << usage;
    return 2;
  }
  const std::string& action = args[0];
  const bool decides = action == "release" || action == "refuse";
  if (action != "list" && !decides) {
    err << usage;
    return 2;
  }
  const std::size_t rest = decides ? 2 : 1;
  if (args.size() < rest || (decides && args[1].starts_with("-"))) {
    err << usage;
    return 2;
  }
  // Staff say so explicitly before a release takes a channel back to an
  // older build.
  std::vector<std::string> option_args(args.begin() + static_cast<std::ptrdiff_t>(rest), args.end());
  const auto allow = std::find(option_args.begin(), option_args.end(), "--allow-older");
  const bool allow_older = allow != option_args.end();
  if (allow_older) {
    if (action != "release") {
      err << usage;
      return 2;
    }
    option_args.erase(allow);
  }
  auto options = parse_options(option_args, env);
  if (!options) {
    err << "velmarix-local-service: " << options.error() << "\n";
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::exists(records_file(options->data_dir), ec)) {
    err << "velmarix-local-service: no data folder at " << options->data_dir.string() << "\n";
    return 1;
  }
  auto db = open_records(options->data_dir, base::unix_now);
  if (!db) {
    err << "velmarix-local-service: " << db.error() << "\n";
    return 1;
  }
  if (!decides) {
    auto s = (*db)->session();
    auto pending = pending_reviews(s);
    if (!pending) {
      err << "velmarix-local-service: " << pending.error() << "\n";
      return 1;
    }
    if (pending->empty()) out << "No build waits for a review.\n";
    for (const auto& p : *pending) {
      out << p.build_id << "  " << p.game_title << " (" << p.game_slug << ") " << p.version << " " << p.platform
          << " for " << p.channel << ", asked " << base::format_unix_time(static_cast<std::uint64_t>(p.requested_at))
          << "\n";
    }
    return 0;
  }
  const auto decision = action == "release" ? ReviewDecision::Release : ReviewDecision::Refuse;
  if (auto done = decide_review(**db, args[1], decision, static_cast<std::int64_t>(base::unix_now()), allow_older);
      !done) {
    err << "velmarix-local-service: " << done.error() << "\n";
    return 1;
  }
  out << (decision == ReviewDecision::Release ? "Released " : "Refused ") << args[1] << ".\n";
  if (decision == ReviewDecision::Refuse) {
    auto s = (*db)->session();
    auto kept = s.query("SELECT channel, platform FROM channels WHERE build_id = ? ORDER BY channel", {args[1]});
    if (kept) {
      for (const Row& r : *kept)
        out << "It stays the " << r.text("channel") << " build for " << r.text("platform") << ".\n";
    }
  }
  return 0;
}

}  // namespace velmarix::local_service
