/*
 * Adds a second layer of demo records for the web screens, on top of the accounts and games the
 * first seed left, and manages the salted PBKDF2 password digests of the seeded staff and creator
 * accounts. seed_web_if_missing writes everything in one transaction through a Seeder, which binds
 * that transaction to a single `now` from which every timestamp is counted back or forward. Each
 * of the two seeding steps checks its own settings marker and writes it in the same transaction as
 * its data, so a run either leaves everything or nothing. password_matches parses the digest
 * format that set_seeded_passwords writes.
 */
#include "local-service/seed_web.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/hex.hpp"
#include "base/uuid.hpp"
#include "local-service/api_events.hpp"
#include "local-service/game_records.hpp"
#include "local-service/secrets.hpp"
#include "local-service/seed.hpp"

namespace velmarix::local_service {
namespace {

// Written into every digest, so password_matches reads the rounds back from the stored text;
// changing this affects only digests made afterwards.
constexpr int kPasswordRounds = 120000;

// Derives 32 bytes with HMAC-SHA-256 and returns them as 64 hex characters. The salt is used as
// the bytes of its text, which is the hex form of the random salt, so the writer and the checker
// must both pass that same hex text.
std::string pbkdf2_hex(std::string_view password, std::string_view salt, int rounds) {
  unsigned char out[32];
  // OpenSSL takes lengths as int, hence the casts.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                    EVP_sha256(), sizeof out, out);
  return base::to_hex(std::span<const std::uint8_t>(out, sizeof out));
}

// Helpers that each insert one seeded row in the shared transaction. Failures go through must, and
// id_of throws DbFault, which seed_web_if_missing catches before it returns without committing.
struct Seeder {
  // Borrowed; the transaction must outlive the Seeder.
  Transaction& s;
  // One clock reading for the whole seed, so "3 days ago" means the same instant in every table.
  std::int64_t now;

  void run(std::string_view sql, const std::vector<Value>& params = {}) { must(s.run(sql, params)); }
  // `sql` selects the column `id`.
  std::string id_of(std::string_view sql, const std::vector<Value>& params) {
    // A missing row is an error here, not an empty id, so later inserts never point at nothing.
    auto row = must(s.one(sql, params));
    if (!row) throw DbFault{"a seeded record is missing: " + std::string(sql)};
    return row->text("id");
  }

  // Creates a seeded account (seed = 1) that was created age_days ago and last active (age_days %
  // 3) days ago; for example, age 18 gives last active now, and age 4 gives one day ago. Its seed
  // flag and roles decide whether set_seeded_passwords gives it the creator password.
  std::string user(const std::string& email, const std::string& name, const std::string& roles, std::int64_t age_days) {
    const std::string id = base::new_uuid_v4();
    run("INSERT INTO users (id, email, display_name, roles, locale, analytics, ads, diagnostics, seed, created_at, "
        "last_active_at) VALUES (?, ?, ?, ?, 'en', 1, 0, 1, 1, ?, ?)",
        {id, email, name, roles, now - age_days * kDay, now - (age_days % 3) * kDay});
    return id;
  }

  // The access request falls one day after creation unless access is "none", and the decision one
  // day later, only for "approved" or "rejected". For example, age 17 and approved give a request
  // 16 days ago and a decision 15 days ago; age 8 and requested give a request 7 days ago and no
  // decision.
  std::string studio(const std::string& slug, const std::string& name, const std::string& kind,
                     const std::string& access, const std::string& tagline, const std::string& about,
                     const std::string& links, std::int64_t age_days) {
    const std::string id = base::new_uuid_v4();
    run("INSERT INTO studios (id, slug, name, publish_access, created_at, kind, tagline, about, links, videos, "
        "identity_status, access_requested_at, access_decided_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '[]', "
        "'simulated', ?, ?)",
        {id, slug, name, access, now - age_days * kDay, kind, tagline, about, links,
         access == "none" ? Value(nullptr) : Value(now - (age_days - 1) * kDay),
         access == "approved" || access == "rejected" ? Value(now - (age_days - 2) * kDay) : Value(nullptr)});
    return id;
  }

  void member(const std::string& studio_id, const std::string& user_id, const std::string& role,
              std::int64_t age_days) {
    // `since` counts back from now like the other ages.
    run("INSERT INTO studio_members (studio_id, user_id, role, since) VALUES (?, ?, ?, ?)",
        {studio_id, user_id, role, now - age_days * kDay});
  }

  // The returned id is what recipe_text records as an entry's tool_id.
  std::string tool(const std::string& slug, const std::string& name, const std::string& vendor,
                   const std::string& category) {
    const std::string id = base::new_uuid_v4();
    run("INSERT INTO tools (id, slug, name, vendor, category) VALUES (?, ?, ?, ?, ?)",
        {id, slug, name, vendor, category});
    return id;
  }

  void media(const std::string& game_id, const std::string& kind, const std::string& path, std::int64_t position) {
    // Every media row is marked ready, as 1024 bytes of SVG, with `path` used directly as its URL.
    run("INSERT INTO media (id, game_id, kind, content_type, size, position, ready, url, created_at) "
        "VALUES (?, ?, ?, 'image/svg+xml', 1024, ?, 1, ?, ?)",
        {base::new_uuid_v4(), game_id, kind, position, path, now});
  }
};

// One game seeded from scratch. An absent number or batch is stored as NULL.
struct GameSpec {
  std::string slug, title, genre, short_description, about, status, colour;
  std::int64_t session_minutes, price_cents;
  std::string modes;
  std::optional<std::int64_t> number, batch;
  std::int64_t released_days_ago;               // for released and hidden games
  std::optional<std::int64_t> release_in_days;  // for an accepted game
};

// A 600 by 800 SVG cover: a rectangle filled with `colour` and the title as text near the bottom.
// The title is inserted as it is, so it only suits the fixed titles below.
std::string cover_of(const std::string& title, const std::string& colour) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"800\" viewBox=\"0 0 600 800\">"
         "<rect width=\"600\" height=\"800\" fill=\"" +
         colour +
         "\"/>"
         "<text x=\"40\" y=\"720\" font-family=\"sans-serif\" font-size=\"56\" fill=\"#f4ede4\">" +
         title + "</text></svg>";
}

// Builds a Recipe JSON with three entries: code, art and audio. Only the code entry carries a tool
// version. `assisted` switches the art entry's level and its human part; the other two are always
// "human".
std::string recipe_text(const std::string& engine, const std::string& art, const std::string& audio, bool assisted) {
  Json r;
  r["entries"] = Json::array({
      Json{{"domain", "code"},
           {"tool_id", engine},
           {"tool_version", "4.2"},
           {"level", "human"},
           {"human_part", "Every system was written by the team."}},
      Json{{"domain", "art"},
           {"tool_id", art},
           {"tool_version", nullptr},
           {"level", assisted ? "assisted" : "human"},
           {"human_part", assisted ? "Sketches by hand, colour passes suggested by a tool and repainted."
                                   : "Drawn by hand, frame by frame."}},
      Json{{"domain", "audio"},
           {"tool_id", audio},
           {"tool_version", nullptr},
           {"level", "human"},
           {"human_part", "Recorded and mixed by our composer."}},
  });
  // The story, team size and hours are the same for every seeded game.
  r["story"] = "We started with a single lantern on a black screen.\n\nThe rest grew from there.";
  r["team_size"] = 3;
  r["time_spent_hours"] = 1800;
  return r.dump();
}

}  // namespace

// Both digests are made before the transaction begins, so a failure of the random source changes
// no row. Each call draws new salts, so each successful call replaces the stored digests even when
// the passwords are the same.
std::expected<void, std::string> set_seeded_passwords(const ServiceContext& ctx, std::string_view staff,
                                                      std::string_view creator) {
  // An empty password is refused rather than stored as a digest that the empty string would match.
  if (staff.empty() || creator.empty()) return std::unexpected("the staff and creator passwords must not be empty");
  // Produces "pbkdf2-sha256$<rounds>$<salt hex>$<digest hex>", which password_matches splits at
  // its first three '$'.
  auto digest = [](std::string_view password) -> std::expected<std::string, std::string> {
    unsigned char salt_bytes[16];
    if (RAND_bytes(salt_bytes, sizeof salt_bytes) != 1) return std::unexpected("no random bytes for a password salt");
    // 16 random bytes become 32 hex characters. That text is the salt that is stored and hashed.
    const std::string salt = base::to_hex(std::span<const std::uint8_t>(salt_bytes, sizeof salt_bytes));
    return "pbkdf2-sha256$" + std::to_string(kPasswordRounds) + "$" + salt + "$" +
           pbkdf2_hex(password, salt, kPasswordRounds);
  };
  auto staff_digest = digest(staff);
  if (!staff_digest) return std::unexpected(staff_digest.error());
  auto creator_digest = digest(creator);
  if (!creator_digest) return std::unexpected(creator_digest.error());
  // If either update fails, the function returns before commit, so the two passwords are never
  // left half set.
  auto tx = ctx.db->begin();
  if (!tx) return std::unexpected("cannot begin a transaction: " + tx.error().what);
  auto& s = *tx;
  // The staff digest goes to the one account with the admin email.
  auto r = s.run("UPDATE users SET password_hash = ? WHERE email = ?", {*staff_digest, std::string(kAdminEmail)});
  if (!r) return std::unexpected(r.error());
  // Matches any seeded account whose roles array contains "creator": ["player","creator"] matches,
  // and ["player"] does not. The admin is excluded, so it keeps the staff digest even if it holds
  // the creator role.
  r = s.run(
      "UPDATE users SET password_hash = ? WHERE seed = 1 AND email != ? AND EXISTS (SELECT 1 FROM "
      "json_each(users.roles) WHERE json_each.value = 'creator')",
      {*creator_digest, std::string(kAdminEmail)});
  if (!r) return std::unexpected(r.error());
  return tx->commit();
}

// Returns false for any digest that does not parse, rather than reporting an error.
bool password_matches(std::string_view stored, std::string_view password) {
  // pbkdf2-sha256$rounds$salt$digest
  auto a = stored.find('$');
  // Once a '$' is missing, npos carries through b and c, so the single check below covers all
  // three positions.
  auto b = a == std::string_view::npos ? a : stored.find('$', a + 1);
  auto c = b == std::string_view::npos ? b : stored.find('$', b + 1);
  // When a is npos, c is npos too, so substr(0, a) is only compared once all three separators were
  // found.
  if (c == std::string_view::npos || stored.substr(0, a) != "pbkdf2-sha256") return false;
  int rounds = 0;
  for (char ch : stored.substr(a + 1, b - a - 1)) {
    // The bound is checked before the multiply, so rounds stays below about 100,000,009 and fits
    // in an int. Any non-digit, such as a sign or a space, rejects the digest.
    if (ch < '0' || ch > '9' || rounds > 10'000'000) return false;
    rounds = rounds * 10 + (ch - '0');
  }
  // An empty rounds field leaves 0 and is refused here.
  if (rounds < 1) return false;
  // The stored salt text is hashed again with the given password, and the hex result is compared
  // with the stored digest in constant time.
  return constant_time_equal(pbkdf2_hex(password, stored.substr(b + 1, c - b - 1), rounds), stored.substr(c + 1));
}

// Returns true after seeding and committing, and false when the "seeded_web" marker already exists
// or the first seed never ran. An early return leaves the transaction uncommitted.
std::expected<bool, std::string> seed_web_if_missing(const ServiceContext& ctx) {
  auto tx = ctx.db->begin();
  if (!tx) return std::unexpected("cannot begin the seeding transaction: " + tx.error().what);
  auto& s = *tx;
  // Any row under this key counts as done, whatever its value.
  auto done = s.one("SELECT value FROM settings WHERE key = 'seeded_web'");
  if (!done) return std::unexpected(done.error());
  if (*done) return false;
  // Only a folder that holds the accounts and builds of the first seed gets
  // the rest; a folder started with --no-seed stays empty.
  auto first = s.one("SELECT value FROM settings WHERE key = 'seeded'");
  if (!first) return std::unexpected(first.error());
  if (!*first) return false;

  try {
    // The Seeder's now is also used directly below, under `now`.
    Seeder d{s, static_cast<std::int64_t>(ctx.now())};
    const std::int64_t now = d.now;
    // These four accounts come from the first seed. If one is missing, id_of throws and nothing of
    // this seed is kept.
    const std::string player = d.id_of("SELECT id FROM users WHERE email = ?", {std::string(kPlayerEmail)});
    const std::string creator = d.id_of("SELECT id FROM users WHERE email = ?", {std::string(kCreatorEmail)});
    const std::string curator = d.id_of("SELECT id FROM users WHERE email = ?", {std::string(kCuratorEmail)});
    const std::string admin = d.id_of("SELECT id FROM users WHERE email = ?", {std::string(kAdminEmail)});
    // Every seeded account, old or new, is marked active at the moment of seeding.
    d.run("UPDATE users SET analytics = 1, diagnostics = 1, last_active_at = ? WHERE seed = 1", {now});
    // Sign-ups spread over the last weeks, for the accounts chart.
    d.run("UPDATE users SET created_at = ? WHERE id = ?", {now - 30 * kDay, admin});
    d.run("UPDATE users SET created_at = ? WHERE id = ?", {now - 29 * kDay, curator});
    d.run("UPDATE users SET created_at = ? WHERE id = ?", {now - 21 * kDay, creator});
    d.run("UPDATE users SET created_at = ? WHERE id = ?", {now - 6 * kDay, player});
    // The two creators are created 18 and 9 days ago and become the owners of the new studios
    // below.
    const std::string sam = d.user("sam@velmarix.local", "Sam Tinker", R"(["player","creator"])", 18);
    const std::string robin = d.user("robin@velmarix.local", "Robin Moss", R"(["player","creator"])", 9);
    const std::string jo = d.user("jo@velmarix.local", "Jo Lark", R"(["player"])", 4);
    const std::string kai = d.user("kai@velmarix.local", "Kai Brook", R"(["player"])", 2);

    // The ids are used in the Recipes: the engine for code, the pixel, mesh and generative tools
    // for art, and the audio tool for audio.
    const std::string engine = d.tool("forgeworks", "Forgeworks Engine", "Forgeworks", "engine");
    const std::string loom = d.tool("pixel-loom", "Pixel Loom", "Loomhouse", "art");
    const std::string mesh = d.tool("mesh-garden", "Mesh Garden", "Open Mesh", "3d");
    const std::string bench = d.tool("tone-bench", "Tone Bench", "Tone Labs", "audio");
    const std::string sketch = d.tool("autosketch", "AutoSketch", "Sketchworks", "generative");
    d.tool("scribe-pad", "Scribe Pad", "Scribe", "writing");

    // The studio from the first seed is filled in and dated back 20 days: request 19 days ago,
    // decision 18.
    const std::string ember = d.id_of("SELECT id FROM studios WHERE slug = 'emberlight'", {});
    d.run(
        "UPDATE studios SET kind = 'studio', tagline = ?, about = ?, links = ?, created_at = ?, "
        "access_requested_at = ?, access_decided_at = ? WHERE id = ?",
        {std::string("Small games about light in dark places."),
         std::string("Three friends making quiet games since 2019."),
         std::string(R"([{"kind":"website","url":"https://emberlight.example/"}])"), now - 20 * kDay, now - 19 * kDay,
         now - 18 * kDay, ember});
    // Every member of that studio is dated back to its creation.
    d.run("UPDATE studio_members SET since = ? WHERE studio_id = ?", {now - 20 * kDay, ember});
    const std::string tin = d.studio("tin-lantern", "Tin Lantern", "studio", "approved",
                                     "Handmade worlds, one screw at a time.", "A studio of two in a harbour town.",
                                     R"([{"kind":"website","url":"https://tinlantern.example/"}])", 17);
    d.member(tin, sam, "owner", 17);
    // The first seed's creator also joins the new approved studio, five days ago, so that account
    // sees two studios.
    d.member(tin, creator, "marketing", 5);
    const std::string moss = d.studio("moss-static", "Moss & Static", "solo", "requested", "Games that hum.",
                                      "One person, a lot of field recordings.", "[]", 8);
    d.member(moss, robin, "owner", 8);

    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string, std::optional<std::int64_t>,
                                 std::optional<std::int64_t>, std::int64_t, std::string>>
        existing = {
            // slug, session, price, modes, number, batch, released days ago, palette
            {"lantern-drift", 25, 0, R"(["solo"])", 1, 1, 14,
             R"({"bg":"#14161f","surface":"#1f2330","text":"#f4ede4","muted":"#b8b2a8","action":"#e0a060","on_action":"#14161f"})"},
            {"ash-garden", 40, 799, R"(["solo"])", 2, 1, 14, ""},
            {"copper-tides", 60, 1499, R"(["solo","multi"])", 3, 1, 13, ""},
            {"hollow-signal", 20, 499, R"(["solo"])", std::nullopt, std::nullopt, 0, ""},
        };
    // Columns follow the comment in the table above.
    for (const auto& [slug, session, price, modes, number, batch, days, palette] : existing) {
      // A game that the first seed did not make is skipped here, but the three looked up by
      // game_id below must exist.
      auto id = must(s.one("SELECT id, status FROM games WHERE slug = ?", {slug}));
      if (!id) continue;
      // The first seed's status decides everything below: only released games get a release date,
      // a full Recipe, a screenshot and a history.
      const bool released = id->text("status") == "released";
      // The art-assisted game gets the generative tool in its art entry. Games not released get a
      // Recipe with no entries, and an empty palette becomes NULL.
      d.run(
          "UPDATE games SET session_minutes = ?, price_cents = ?, modes = ?, velmarix_no = ?, batch_no = ?, "
          "released_at = ?, palette = ?, recipe = ?, content_rating = ? WHERE id = ?",
          {session, price, modes, number ? Value(*number) : Value(nullptr), batch ? Value(*batch) : Value(nullptr),
           released ? Value(now - days * kDay) : Value(nullptr), palette.empty() ? Value(nullptr) : Value(palette),
           released ? recipe_text(engine, slug == "ash-garden" ? sketch : loom, bench, slug == "ash-garden")
                    : std::string(R"({"entries":[]})"),
           std::string(R"({"descriptors":["Mild peril"]})"), id->text("id")});
      // The screenshot reuses the cover's path and position 0.
      d.media(id->text("id"), "cover", "/media/covers/" + slug + ".svg", 0);
      if (released) {
        d.media(id->text("id"), "screenshot", "/media/covers/" + slug + ".svg", 0);
        // The history runs forward to the release. For days = 14: charter signed and submitted 17
        // days ago, review started 16, closed and decided 15, released 14.
        d.run(
            "INSERT INTO charter_acceptances (id, game_id, user_id, version, via, accepted_at) "
            "VALUES (?, ?, ?, ?, 'web', ?)",
            {base::new_uuid_v4(), id->text("id"), creator, std::string(kCharterVersion), now - (days + 3) * kDay});
        const std::string sub = base::new_uuid_v4();
        // INSERT … SELECT copies the Recipe that the update above just wrote, so the snapshot
        // matches the game.
        d.run(
            "INSERT INTO submissions (id, game_id, submitted_by, submitted_at, review_started_at, recipe_snapshot, "
            "closed_at) SELECT ?, id, ?, ?, ?, recipe, ? FROM games WHERE id = ?",
            {sub, creator, now - (days + 3) * kDay, now - (days + 2) * kDay, now - (days + 1) * kDay, id->text("id")});
        d.run(
            "INSERT INTO decisions (id, game_id, submission_id, curator_id, outcome, reason, velmarix_no, "
            "release_at, decided_at) VALUES (?, ?, ?, ?, 'accepted', ?, ?, ?, ?)",
            {base::new_uuid_v4(), id->text("id"), sub, curator, std::string("A clear Recipe and a finished game."),
             *number, now - days * kDay, now - (days + 1) * kDay});
      }
    }

    // Eight new games, one for each curation status from draft to hidden. Fields follow GameSpec's
    // order.
    const std::vector<GameSpec> more = {
        {"paper-comets", "Paper Comets", "Arcade", "Fold paper, throw it at the stars.",
         "An arcade game of folded paper and orbital mechanics.", "released", "#5a7bd8", 10, 300, R"(["solo","multi"])",
         4, 2, 7, std::nullopt},
        {"old-tram", "Old Tram", "Simulation", "Drive the last tram of the night.",
         "A calm night shift through a sleeping city.", "hidden", "#8a6f5a", 50, 1099, R"(["solo"])", 5, 2, 7,
         std::nullopt},
        {"salt-and-signal", "Salt and Signal", "Adventure", "Keep a lighthouse lit through a storm season.",
         "Repair, ration and radio your way through the longest winter.", "accepted", "#3f8f8a", 35, 999, R"(["solo"])",
         6, 3, 0, 5},
        {"quiet-orbit", "Quiet Orbit", "Puzzle", "Tidy a space station before the crew wakes.", "", "submitted",
         "#6a5acd", 15, 0, R"(["solo"])", std::nullopt, std::nullopt, 0, std::nullopt},
        {"glass-harbor", "Glass Harbor", "Strategy", "Build a harbour of glass on a cold sea.", "", "in_review",
         "#4a90a4", 45, 1299, R"(["solo","multi"])", std::nullopt, std::nullopt, 0, std::nullopt},
        {"mire-lights", "Mire Lights", "Horror", "Follow the lights across the marsh. Or don't.", "",
         "changes_requested", "#5c6b3a", 30, 599, R"(["solo"])", std::nullopt, std::nullopt, 0, std::nullopt},
        {"grey-choir", "Grey Choir", "Rhythm", "Sing with a choir of stones.", "", "rejected", "#777777", 12, 399,
         R"(["solo"])", std::nullopt, std::nullopt, 0, std::nullopt},
        {"kite-weather", "Kite Weather", "Casual", "Read the wind, fly the kite.", "", "draft", "#d9a441", 5, 0,
         R"(["solo"])", std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (const auto& g : more) {
      // Four go to the approved studio, the draft to the first seed's studio, and the rest to the
      // studio whose access is still requested.
      const std::string studio_id =
          g.slug == "paper-comets" || g.slug == "old-tram" || g.slug == "salt-and-signal" || g.slug == "glass-harbor"
              ? tin
              : (g.slug == "kite-weather" ? ember : moss);
      // Each studio's owner signs the charter and makes the submission for its games.
      const std::string owner = studio_id == tin ? sam : (studio_id == ember ? creator : robin);
      const std::string id = base::new_uuid_v4();
      // Released and hidden games both carry a release date in the past.
      const bool out = g.status == "released" || g.status == "hidden";
      // Every game except the draft gets a Recipe, a screenshot, a charter signature and a
      // submission.
      const bool filled = g.status != "draft";
      // release_at is five days ahead for the accepted game (release_in_days 5), and equals
      // released_at for released and hidden ones. Every game is created 12 days ago.
      d.run(
          "INSERT INTO games (id, slug, title, studio_id, status, short_description, description, genre, cover_svg, "
          "created_at, session_minutes, modes, price_cents, velmarix_no, batch_no, release_at, released_at, recipe) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, g.slug, g.title, studio_id, g.status, g.short_description, g.about, g.genre, cover_of(g.title, g.colour),
           now - 12 * kDay, g.session_minutes, g.modes, g.price_cents, g.number ? Value(*g.number) : Value(nullptr),
           g.batch ? Value(*g.batch) : Value(nullptr),
           g.release_in_days ? Value(now + *g.release_in_days * kDay)
                             : (out ? Value(now - g.released_days_ago * kDay) : Value(nullptr)),
           out ? Value(now - g.released_days_ago * kDay) : Value(nullptr),
           filled ? recipe_text(engine, g.slug == "grey-choir" ? sketch : mesh, bench, g.slug == "mire-lights")
                  : std::string(R"({"entries":[]})")});
      d.media(id, "cover", "/media/covers/" + g.slug + ".svg", 0);
      // The draft stops after its cover.
      if (!filled) continue;
      d.media(id, "screenshot", "/media/covers/" + g.slug + ".svg", 0);
      d.run(
          "INSERT INTO charter_acceptances (id, game_id, user_id, version, via, accepted_at) VALUES (?, ?, ?, ?, "
          "'web', ?)",
          {base::new_uuid_v4(), id, owner, std::string(kCharterVersion), now - 11 * kDay});
      const std::string sub = base::new_uuid_v4();
      // Open submissions (submitted, in_review) go in 3 days ago; closed ones 10 days ago, with
      // review from 9 and closing at 8. Only in_review gets a review start (1 day ago), and only
      // closed ones get closed_at.
      const bool open = g.status == "submitted" || g.status == "in_review";
      d.run(
          "INSERT INTO submissions (id, game_id, submitted_by, submitted_at, review_started_at, recipe_snapshot, "
          "closed_at) VALUES (?, ?, ?, ?, ?, (SELECT recipe FROM games WHERE id = ?), ?)",
          {sub, id, owner, now - (open ? 3 : 10) * kDay,
           g.status == "submitted" ? Value(nullptr) : Value(now - (open ? 1 : 9) * kDay), id,
           open ? Value(nullptr) : Value(now - 8 * kDay)});
      // An open submission has no decision yet.
      if (open) continue;
      // Accepted, released and hidden all count as an accepted decision.
      const std::string outcome = g.status == "changes_requested" ? "changes_requested"
                                  : g.status == "rejected"        ? "rejected"
                                                                  : "accepted";
      const std::string reason = outcome == "accepted"            ? "Ready for the store."
                                 : outcome == "changes_requested" ? "The Recipe does not name the tool of the art."
                                                                  : "The game is a copy of an existing one.";
      // release_at is read back from the game row, so it matches the date written above, for
      // example five days ahead for the accepted game. Games with no number get a NULL number.
      d.run(
          "INSERT INTO decisions (id, game_id, submission_id, curator_id, outcome, reason, velmarix_no, release_at, "
          "decided_at) VALUES (?, ?, ?, ?, ?, ?, ?, (SELECT release_at FROM games WHERE id = ?), ?)",
          {base::new_uuid_v4(), id, sub, curator, outcome, reason, g.number ? Value(*g.number) : Value(nullptr), id,
           now - 8 * kDay});
    }

    // Throws DbFault when the slug is absent, which fails the whole seed.
    auto game_id = [&](const char* slug) {
      return d.id_of("SELECT id FROM games WHERE slug = ?", {std::string(slug)});
    };
    const std::string lantern = game_id("lantern-drift"), ash = game_id("ash-garden"), copper = game_id("copper-tides");
    const std::string comets = game_id("paper-comets");

    // Library, purchases and wishlists.
    auto own = [&](const std::string& user, const std::string& game, const std::string& how, std::int64_t days,
                   std::int64_t playtime, std::optional<std::int64_t> played_days) {
      // With no played_days, last_played_at is NULL, meaning never played.
      d.run(
          "INSERT INTO library (user_id, game_id, acquisition, acquired_at, playtime_seconds, last_played_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {user, game, how, now - days * kDay, playtime,
           played_days ? Value(now - *played_days * kDay) : Value(nullptr)});
    };
    auto buy = [&](const std::string& user, const std::string& game, std::int64_t price, std::int64_t days,
                   const std::string& status) {
      // The platform fee is a tenth of the price, rounded down: 799 gives 79, 1499 gives 149 and
      // 300 gives 30. VAT is 0, and a failed purchase has no paid_at.
      d.run(
          "INSERT INTO purchases (id, user_id, game_id, status, provider, gross_cents, vat_cents, platform_fee_cents, "
          "created_at, paid_at) VALUES (?, ?, ?, ?, 'simulated', ?, 0, ?, ?, ?)",
          {base::new_uuid_v4(), user, game, status, price, price / 10, now - days * kDay,
           status == "failed" ? Value(nullptr) : Value(now - days * kDay)});
    };
    // Each paid purchase is matched by a library row acquired on the same day. Free games have a
    // library row only.
    own(player, lantern, "free", 5, 5400, 1);
    own(player, ash, "purchase", 3, 1800, 2);
    buy(player, ash, 799, 3, "paid");
    own(jo, copper, "purchase", 3, 7200, 0);
    buy(jo, copper, 1499, 3, "paid");
    // The failed purchase adds nothing to jo's library.
    buy(jo, ash, 799, 2, "failed");
    own(jo, lantern, "free", 4, 600, 3);
    // Owned but never played: playtime 0 and no last_played_at.
    own(kai, lantern, "free", 2, 0, std::nullopt);
    own(kai, comets, "purchase", 1, 900, 1);
    buy(kai, comets, 300, 1, "paid");
    // The creator's row uses the "creator_access" acquisition, with no purchase.
    own(creator, lantern, "creator_access", 14, 3600, 6);
    // None of these wishlisted games is owned by the same user.
    for (const auto& [user, game, days] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
             {player, copper, 2}, {player, comets, 1}, {kai, ash, 1}}) {
      d.run("INSERT INTO wishlist (user_id, game_id, added_at) VALUES (?, ?, ?)", {user, game, now - days * kDay});
    }
    // Two follows of the first seed's studio and one of the new approved studio.
    d.run("INSERT INTO follows (studio_id, user_id, created_at) VALUES (?, ?, ?)", {ember, player, now - 4 * kDay});
    d.run("INSERT INTO follows (studio_id, user_id, created_at) VALUES (?, ?, ?)", {ember, jo, now - 2 * kDay});
    d.run("INSERT INTO follows (studio_id, user_id, created_at) VALUES (?, ?, ?)", {tin, player, now - 1 * kDay});

    // Access requests waiting for staff.
    d.run(
        "INSERT INTO pro_requests (id, user_id, kind, status, organization, website, message, created_at) "
        "VALUES (?, ?, 'publisher', 'received', 'Lark Publishing', 'https://lark.example/', ?, ?)",
        {base::new_uuid_v4(), jo, std::string("We publish small narrative games."), now - 1 * kDay});

    // Clients, installs and play sessions, as the clients' events leave them.
    const std::string player_install = base::new_uuid_v4(), jo_install = base::new_uuid_v4();
    const std::string kai_install = base::new_uuid_v4();
    // Three clients, one per seeded player, with fixed versions and systems. The player's was seen
    // a minute ago.
    d.run(
        "INSERT INTO clients (install_id, user_id, client_version, os, arch, first_seen_at, last_seen_at) "
        "VALUES (?, ?, '0.2.3', 'linux', 'x86_64', ?, ?), (?, ?, '0.2.3', 'windows', 'x86_64', ?, ?), "
        "(?, ?, '0.2.2', 'windows', 'x86_64', ?, ?)",
        {player_install, player, now - 5 * kDay, now - 60, jo_install, jo, now - 4 * kDay, now - kDay, kai_install, kai,
         now - 2 * kDay, now - 40 * kDay});
    // NULL when the game has no stable channel, so installs and sessions of such a game carry no
    // build.
    auto build_of = [&](const std::string& game, const char* channel) -> Value {
      auto row =
          must(s.one("SELECT build_id FROM channels WHERE game_id = ? AND channel = ?", {game, std::string(channel)}));
      return row ? Value(row->text("build_id")) : Value(nullptr);
    };
    auto install = [&](const std::string& install_id, const std::string& user, const std::string& game,
                       const char* state, std::int64_t days) {
      // Every install is on the stable channel and was last seen a day ago.
      d.run(
          "INSERT INTO installs (install_id, game_id, channel, user_id, build_id, state, installed_at, last_seen_at) "
          "VALUES (?, ?, 'stable', ?, ?, ?, ?, ?)",
          {install_id, game, user, build_of(game, "stable"), std::string(state), now - days * kDay, now - kDay});
    };
    install(player_install, player, lantern, "installed", 5);
    install(player_install, player, ash, "installed", 3);
    install(jo_install, jo, copper, "installed", 3);
    // An uninstalled row keeps its install date.
    install(jo_install, jo, lantern, "uninstalled", 4);
    install(kai_install, kai, lantern, "installed", 2);
    struct Play {
      std::string user, install, game;
      std::int64_t days_ago, minutes;
    };
    // The creator's session runs on the player's install.
    const std::vector<Play> plays = {
        {player, player_install, lantern, 6, 40}, {player, player_install, lantern, 4, 30},
        {player, player_install, ash, 2, 30},     {jo, jo_install, copper, 3, 60},
        {jo, jo_install, copper, 1, 60},          {jo, jo_install, lantern, 3, 10},
        {kai, kai_install, comets, 1, 15},        {creator, player_install, lantern, 9, 60}};
    for (const auto& p : plays) {
      // Each session starts one hour before its day offset and ends `minutes` later. For example,
      // days 6 and minutes 40 start at now − 6 days − 3600 s and end 2400 s after that. Heartbeats
      // are fixed at 10.
      const std::int64_t start = now - p.days_ago * kDay - 3600;
      d.run(
          "INSERT INTO play_sessions (id, user_id, game_id, build_id, started_at, last_seen_at, heartbeats, ended_at, "
          "consented, end_reason, install_id) VALUES (?, ?, ?, ?, ?, ?, 10, ?, 1, 'exit', ?)",
          {base::new_uuid_v4(), p.user, p.game, build_of(p.game, "stable"), start, start + p.minutes * 60,
           start + p.minutes * 60, p.install});
    }
    // One session still running, from a client that sends no heartbeat.
    d.run(
        "INSERT INTO play_sessions (id, user_id, game_id, build_id, started_at, last_seen_at, heartbeats, consented, "
        "install_id) VALUES (?, ?, ?, ?, ?, ?, 0, 1, ?)",
        {base::new_uuid_v4(), jo, copper, build_of(copper, "stable"), now - 600, now - 600, jo_install});

    // A campaign with one link, a few visits and a day of spend.
    const std::string campaign = base::new_uuid_v4(), link = base::new_uuid_v4();
    // The campaign is flagged as sample (sample = 1).
    d.run(
        "INSERT INTO campaigns (id, game_id, name, channel, sample, created_at) VALUES (?, ?, 'Autumn launch', "
        "'reddit', 1, ?)",
        {campaign, lantern, now - 10 * kDay});
    // The link's code is random for each seeded folder.
    d.run(
        "INSERT INTO campaign_links (id, campaign_id, code, label, utm_source, utm_medium, created_at) "
        "VALUES (?, ?, ?, 'Launch post', 'reddit', 'post', ?)",
        {link, campaign, random_code(8), now - 10 * kDay});
    // The spend row's day is the first ten characters of time_text for nine days ago.
    d.run(
        "INSERT INTO campaign_spend (link_id, day, spend_cents, impressions, platform_clicks) VALUES (?, ?, 2500, "
        "4000, 120)",
        {link, time_text(now - 9 * kDay).substr(0, 10)});
    // Six visits, from 9 days ago to 4 days ago, one a day. The ads flag alternates 0, 1, 0, 1, 0,
    // 1.
    for (int i = 0; i < 6; ++i) {
      d.run("INSERT INTO touches (id, link_id, game_id, click_ids, ads, created_at) VALUES (?, ?, ?, '{}', ?, ?)",
            {base::new_uuid_v4(), link, lantern, std::int64_t{i % 2}, now - (9 - i) * kDay});
    }
    // Only the hash of a random id is stored and the token itself is never kept, so no seeded
    // token can be presented. It expires 27 days from now.
    d.run(
        "INSERT INTO publish_tokens (id, game_id, name, channel, prefix, token_hash, created_by, created_at, "
        "expires_at) "
        "VALUES (?, ?, 'Nightly builds', 'beta', 'vxp_seed', ?, ?, ?, ?)",
        {base::new_uuid_v4(), lantern, sha256_hex(base::new_uuid_v4()), creator, now - 3 * kDay, now + 27 * kDay});
    // Activity events for three of the seeded actions, dated to match their rows.
    must(record_event(s, "studio.created", sam, std::nullopt, Json{{"studio_id", tin}}, now - 17 * kDay));
    must(record_event(s, "library.added", player, lantern, Json{{"acquisition", "free"}}, now - 5 * kDay));
    must(record_event(s, "wishlist.added", player, copper, Json::object(), now - 2 * kDay));

    // Written in the same transaction as the data, so a folder has either the marker and all the
    // data or neither.
    must(s.run("INSERT INTO settings (key, value) VALUES ('seeded_web', ?)", {std::to_string(now)}));
  } catch (const DbFault& fault) {
    return std::unexpected(fault.what);
  }
  // The transaction is only committed after every step above has succeeded.
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

// Seeds the first stable build of the released arcade game in its own transaction, so a folder
// seeded before this step existed still gets it at its next start.
std::expected<void, std::string> seed_web_builds_if_missing(const ServiceContext& ctx) {
  auto tx = ctx.db->begin();
  if (!tx) return std::unexpected("cannot begin the seeding transaction: " + tx.error().what);
  auto& s = *tx;
  auto done = s.one("SELECT value FROM settings WHERE key = 'seeded_web_builds'");
  if (!done) return std::unexpected(done.error());
  // Already done is success, not an error.
  if (*done) return {};
  // Paper Comets is released and bought: its buyer installs its Stable
  // build. A folder whose game already has builds keeps them.
  auto game = s.one(
      "SELECT games.id, games.title, (SELECT user_id FROM studio_members WHERE studio_id = games.studio_id AND "
      "role = 'owner' ORDER BY since, user_id LIMIT 1) AS owner FROM games WHERE games.slug = 'paper-comets' AND "
      "NOT EXISTS (SELECT 1 FROM builds WHERE builds.game_id = games.id)");
  // The query picks the game only when it has no builds, and takes as owner its studio's earliest
  // owner, with ties broken by user id.
  if (!game) return std::unexpected(game.error());
  const auto now = static_cast<std::int64_t>(ctx.now());
  // With no such game, or no owner, nothing is built, but the marker is still written below, so
  // the step is not tried again.
  if (*game && !(*game)->is_null("owner")) {
    // Version "1.0.0", a size of 600u << 10 (614400), and the studio owner as uploader.
    if (auto made = seed_game_build(ctx, s, (*game)->text("id"), (*game)->text("title"), "1.0.0", 600u << 10, 41,
                                    (*game)->text("owner"), now);
        !made) {
      // The seed_game_build failure is returned before commit.
      return made;
    }
  }
  // Marks the step done in the same transaction as the build.
  if (auto r = s.run("INSERT INTO settings (key, value) VALUES ('seeded_web_builds', ?)", {std::to_string(now)}); !r) {
    return std::unexpected(r.error());
  }
  return tx->commit();
}

}  // namespace velmarix::local_service
