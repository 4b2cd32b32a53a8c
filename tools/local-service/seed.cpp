/*
 * Fills a fresh data folder with demo accounts, a studio, games and real Linux builds. seed_games
 * describes the games and their files, and write_tree writes each build into a temporary folder.
 * make_build scans that folder like a publisher, stores the compressed chunks not yet present and
 * signs the manifest, and insert_build records the build, its chunks, chunk owners and channels.
 * seed_if_empty makes every build first, then inserts all rows and the 'seeded' marker in one
 * transaction; seed_game_build does the same for one build inside the caller's transaction. Data
 * files are deterministic noise, so equal seeds give equal chunks across builds.
 */
#include "local-service/seed.hpp"

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "content/store.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "publish/build.hpp"

namespace velmarix::local_service {
namespace {

namespace fs = std::filesystem;

// A file is either literal text or, when noise is above zero, noise bytes from noise_seed;
// write_tree checks noise first. The exec flag later sets both the file's permission bits and its
// manifest mode.
struct SeedFile {
  std::string path;
  std::string text;         // the content, or
  std::uint64_t noise = 0;  // this many pseudo-random bytes
  std::uint64_t noise_seed = 0;
  bool exec = false;
};

struct SeedBuild {
  std::string version;
  std::vector<SeedFile> files;
  // Must not be empty: insert_build stores the first entry in the build row and adds one channels
  // row for each entry.
  std::vector<std::string> channels;  // where the build is current
};

struct SeedGame {
  std::string slug, title, genre, short_description, description, status, colour;
  std::vector<SeedBuild> builds;
};

// Produces a POSIX shell script that changes to its own folder, prints the title and version,
// sleeps for VELMARIX_GAME_SECONDS seconds (3 when unset) and exits with status 0.
std::string start_script(const std::string& title, const std::string& version) {
  return "#!/bin/sh\n"
         "# " +
         title + " " + version +
         ": a game seeded by the local Velmarix service.\n"
         "cd \"$(dirname \"$0\")\" || exit 1\n"
         "echo \"" +
         title + " " + version +
         " is running.\"\n"
         "sleep \"${VELMARIX_GAME_SECONDS:-3}\"\n"
         "echo \"" +
         title +
         " closes.\"\n"
         "exit 0\n";
}

SeedBuild build_of(const std::string& title, const std::string& version, std::uint64_t world_bytes,
                   std::uint64_t world_seed, std::vector<std::string> channels) {
  SeedBuild b;
  b.version = version;
  b.channels = std::move(channels);
  b.files.push_back({"run.sh", start_script(title, version), 0, 0, true});
  b.files.push_back(
      {"README.txt", title + " " + version + "\nA seeded game of the local Velmarix service.\n", 0, 0, false});
  b.files.push_back({"data/world.bin", "", world_bytes, world_seed, false});
  return b;
}

std::vector<SeedGame> seed_games(std::uint64_t large_game_mib) {
  std::vector<SeedGame> games;
  {
    SeedGame g{"lantern-drift",
               "Lantern Drift",
               "Adventure",
               "Drift down a river of lanterns at night.",
               "A quiet raft journey through a city of floating lights. Every bend of the river hides a story.",
               "released",
               "#e0a060",
               {}};
    // The world is 3 MiB (3 << 20 bytes) from seed 11; build 1.1.0 uses the same size and seed, so
    // its world chunks equal these.
    g.builds.push_back(build_of(g.title, "1.0.0", 3u << 20, 11, {"stable"}));
    // The second build keeps the world and adds a level: an update fetches
    // only the chunks the first build does not have.
    SeedBuild second = build_of(g.title, "1.1.0", 3u << 20, 11, {"beta"});
    // Adds 700 KiB (700 << 10 bytes) from seed 12, the only new data in build 1.1.0.
    second.files.push_back({"data/level2.bin", "", 700u << 10, 12, false});
    g.builds.push_back(std::move(second));
    games.push_back(std::move(g));
  }
  {
    SeedGame g{"ash-garden",
               "Ash Garden",
               "Puzzle",
               "Grow a garden from the ashes of a volcano.",
               "Plant, wait, and rearrange the slopes so that every seed finds water before the next eruption.",
               "released",
               "#8fb573",
               {}};
    g.builds.push_back(build_of(g.title, "1.0.0", 1500u << 10, 21, {"stable"}));
    games.push_back(std::move(g));
  }
  {
    SeedGame g{"copper-tides",
               "Copper Tides",
               "Strategy",
               "Trade copper across a tidal archipelago.",
               "Time your crossings with the tides, build ports and keep the islands supplied.",
               "released",
               "#c98a4b",
               {}};
    // Current on two channels, so it gets two channels rows, while its build row records "stable"
    // as the first one.
    g.builds.push_back(build_of(g.title, "0.9.0", 2u << 20, 31, {"stable", "demo"}));
    games.push_back(std::move(g));
  }
  // A game without builds, for publishing from the client.
  games.push_back({"hollow-signal",
                   "Hollow Signal",
                   "Mystery",
                   "Follow a radio signal into an empty town.",
                   "A short mystery told through the static of an old radio.",
                   "draft",
                   "#7a8fb8",
                   {}});
  // A value of zero leaves this game out entirely.
  if (large_game_mib > 0) {
    SeedGame g{"long-haul",
               "Long Haul",
               "Simulation",
               "A long drive across a very large map.",
               "Seeded for install benchmarks: its size is chosen when the service is first started.",
               "released",
               "#b87a9a",
               {}};
    SeedBuild b = build_of(g.title, "1.0.0", 0, 0, {"stable"});
    // Drops the empty data/world.bin made by the zero world size, so only the pack files below
    // carry data.
    b.files.pop_back();
    const std::uint64_t total = large_game_mib << 20;
    const std::uint64_t piece = 64ull << 20;
    // The total is split into 64 MiB packs with a shorter last one: for 150 MiB, packs 0 and 1
    // hold 64 MiB each and pack 2 holds 22 MiB. Each pack gets its own seed, 100 plus its index.
    for (std::uint64_t i = 0, done = 0; done < total; ++i, done += piece) {
      b.files.push_back({"data/pack" + std::to_string(i) + ".bin", "", std::min(piece, total - done), 100 + i, false});
    }
    g.builds.push_back(std::move(b));
    games.push_back(std::move(g));
  }
  return games;
}

// Builds a 600×800 SVG cover with a vertical gradient from the game's colour to a dark tone and
// the title near the bottom left.
std::string cover_svg(const SeedGame& g) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"800\" viewBox=\"0 0 600 800\">"
         "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
         g.colour +
         "\"/><stop offset=\"1\" stop-color=\"#16110d\"/></linearGradient></defs>"
         "<rect width=\"600\" height=\"800\" fill=\"url(#g)\"/>"
         "<text x=\"40\" y=\"720\" font-family=\"sans-serif\" font-size=\"56\" fill=\"#f4ede4\">" +
         g.title + "</text></svg>";
}

// Pseudo-random bytes that neither repeat nor compress, from a fixed seed, so
// that two builds with equal seeds share their chunks.
std::error_code write_noise(platform::File& file, std::uint64_t size, std::uint64_t seed) {
  // The state is never zero for seed 0 (it starts at 1), which matters because a xorshift state of
  // zero stays zero.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  // One 1 MiB buffer is reused, so the memory used does not grow with the file size; for 3 MiB it
  // is filled and written three times.
  std::vector<std::byte> buffer(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    // Each xorshift step yields 8 bytes, lowest byte first. When n is not a multiple of 8, the
    // last step's extra bytes are dropped; with n = 5, only bytes 0 to 4 of that word are used.
    for (std::size_t i = 0; i < n; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) buffer[i + k] = static_cast<std::byte>(x >> (8 * k));
    }
    // The state carries over from block to block, so a file's bytes depend only on the seed and
    // their position, and two files with the same seed share every byte up to the shorter length.
    if (auto e = file.write_all(std::span(buffer).first(n))) return e;
    done += n;
  }
  return {};
}

// Parent folders are created for each file, and every error names the path involved. Execute bits
// are added only after the file is closed.
std::expected<void, std::string> write_tree(const fs::path& root, const SeedBuild& build) {
  for (const auto& f : build.files) {
    const fs::path path = root / f.path;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    auto file = platform::File::create_write(path);
    if (!file) return std::unexpected("cannot write " + path.string() + ": " + file.error().message());
    std::error_code written =
        f.noise > 0 ? write_noise(*file, f.noise, f.noise_seed)
                    : file->write_all(std::span(reinterpret_cast<const std::byte*>(f.text.data()), f.text.size()));
    if (written) return std::unexpected("cannot write " + path.string() + ": " + written.message());
    if (auto e = file->close()) return std::unexpected("cannot write " + path.string() + ": " + e.message());
    if (f.exec) {
      // Adds execute permission for owner, group and others, keeping the existing bits.
      fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      if (ec) return std::unexpected("cannot make " + path.string() + " executable: " + ec.message());
    }
  }
  return {};
}

struct MadeBuild {
  content::Manifest manifest;
  content::Envelope envelope;
  std::vector<std::string> channels;
};

// Scans the tree like a publisher, stores every chunk compressed and signs
// the manifest.
std::expected<MadeBuild, std::string> make_build(const ServiceContext& ctx, const fs::path& tree,
                                                 const std::string& game_id, const SeedBuild& spec) {
  // Every seeded build is a linux-x86_64 build started by run.sh.
  publish::BuildInput input;
  input.game_id = game_id;
  input.platform = "linux-x86_64";
  input.version = spec.version;
  input.exe = "run.sh";
  auto scanned = publish::build_manifest(tree, input, {}, nullptr);
  if (!scanned) return std::unexpected("cannot scan " + tree.string() + ": " + scanned.error().message());
  // The scan takes every file as plain data; the start script runs.
  for (auto& file : scanned->manifest.files) {
    for (const auto& f : spec.files) {
      if (f.exec && f.path == file.path) file.mode = content::FileMode::Exec;
    }
  }
  // The manifest is serialized again after the mode change, because the signature covers this
  // JSON; the JSON from the scan would list run.sh as plain data.
  auto text = content::manifest_to_json(scanned->manifest);
  if (!text) return std::unexpected(text.error().message());
  scanned->manifest_json = std::move(*text);
  const auto& m = scanned->manifest;
  // origins[i] tells where chunks[i] comes from: an index into scanned->files and an offset within
  // that file.
  for (std::size_t i = 0; i < m.chunks.size(); ++i) {
    const auto& chunk = m.chunks[i];
    // Chunks that are already stored are skipped. This covers a repeated seed and chunks shared
    // between builds, such as the world file of lantern-drift 1.1.0.
    if (ctx.chunks->has(chunk.hash)) continue;
    const auto& origin = scanned->origins[i];
    const auto& path = scanned->files[origin.file];
    auto file = platform::File::open_read(path);
    if (!file) return std::unexpected("cannot read " + path.string() + ": " + file.error().message());
    std::vector<std::byte> content(chunk.size);
    // A read can return fewer bytes than asked, so reading continues until chunk.size bytes are
    // in; a zero-byte read means the file is shorter than scanned and is an error.
    for (std::size_t got = 0; got < content.size();) {
      auto n = file->read_at(origin.offset + got, std::span(content).subspan(got));
      if (!n || *n == 0) return std::unexpected("cannot read " + path.string());
      got += *n;
    }
    auto stored = content::compress_chunk(content);
    if (!stored) return std::unexpected(stored.error().message());
    // The manifest already records stored_size from the scan, so compression must give the same
    // size or the recorded download size would be wrong.
    if (stored->size() != chunk.stored_size) return std::unexpected("a chunk compressed to another size than scanned");
    if (auto w = ctx.chunks->save(chunk.hash, *stored); !w) return std::unexpected(w.error());
  }
  return MadeBuild{m, ctx.signer->sign(scanned->manifest_json), spec.channels};
}

// Discards the row count of a successful statement and keeps only its error.
std::expected<void, std::string> check(const std::expected<std::int64_t, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The records of a made build, current on its channels.
std::expected<void, std::string> insert_build(Transaction& s, const std::string& game_id, const MadeBuild& b,
                                              const std::string& created_by, std::int64_t now) {
  // Writes the build row, its exact signed manifest text, its chunks and owners, and finally its
  // channel rows. The manifest id is computed from the envelope's text, so it matches what was
  // signed.
  const auto& m = b.manifest;
  if (auto r = check(
          s.run("INSERT INTO builds (id, game_id, platform, version, manifest_id, signature, key_id, status, "
                "channel, install_size, download_size, created_by, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, 'ready', ?, ?, ?, ?, ?)",
                {m.build_id, game_id, m.platform, m.version, content::compute_manifest_id(b.envelope.manifest),
                 b.envelope.signature, b.envelope.key_id, b.channels.front(), static_cast<std::int64_t>(m.install_size),
                 static_cast<std::int64_t>(m.download_size), created_by, now}));
      !r) {
    return r;
  }
  if (auto r = check(
          s.run("INSERT INTO build_manifests (build_id, manifest) VALUES (?, ?)", {m.build_id, b.envelope.manifest}));
      !r) {
    return r;
  }
  for (const auto& c : m.chunks) {
    // OR IGNORE keeps one row when the same chunk occurs twice in one build.
    if (auto r = check(
            s.run("INSERT OR IGNORE INTO build_chunks (build_id, hash, size, stored_size) VALUES (?, ?, ?, ?)",
                  {m.build_id, c.hash, static_cast<std::int64_t>(c.size), static_cast<std::int64_t>(c.stored_size)}));
        !r) {
      return r;
    }
    // The owner is the studio of the games row, so that row must already exist; otherwise the
    // SELECT yields nothing and no owner is recorded. OR IGNORE skips chunks the studio already
    // owns through another build.
    if (auto r = check(s.run("INSERT OR IGNORE INTO chunk_owners (hash, studio_id) SELECT ?, studio_id FROM games "
                             "WHERE id = ?",
                             {c.hash, game_id}));
        !r) {
      return r;
    }
  }
  for (const auto& channel : b.channels) {
    // A plain INSERT: a second build on a channel that already has a row for this game and
    // platform reaches the table's constraints as is.
    if (auto r = check(s.run("INSERT INTO channels (game_id, channel, platform, build_id, promoted_at) "
                             "VALUES (?, ?, ?, ?, ?)",
                             {game_id, channel, m.platform, m.build_id, now}));
        !r) {
      return r;
    }
  }
  return {};
}

// The path under data_dir/tmp is unique per instance and is created by write_tree. The destructor
// removes the tree and ignores failure, so each early return also cleans up.
struct WorkFolder {
  fs::path path;
  explicit WorkFolder(const ServiceContext& ctx)
      : path(ctx.options.data_dir / "tmp" / ("seed-" + base::new_uuid_v4())) {}
  ~WorkFolder() { (void)platform::remove_tree(path); }
};

}  // namespace

// The build is always current on "stable" only. Chunk files are saved before the rows, so they
// remain even if the caller's transaction does not commit.
std::expected<void, std::string> seed_game_build(const ServiceContext& ctx, Transaction& s, const std::string& game_id,
                                                 const std::string& title, const std::string& version,
                                                 std::uint64_t world_bytes, std::uint64_t world_seed,
                                                 const std::string& created_by, std::int64_t now) {
  WorkFolder work(ctx);
  const SeedBuild spec = build_of(title, version, world_bytes, world_seed, {"stable"});
  if (auto w = write_tree(work.path, spec); !w) return w;
  auto build = make_build(ctx, work.path, game_id, spec);
  if (!build) return std::unexpected(build.error());
  return insert_build(s, game_id, *build, created_by, now);
}

std::expected<bool, std::string> seed_if_empty(const ServiceContext& ctx) {
  {
    auto s = ctx.db->session();
    auto seeded = s.one("SELECT value FROM settings WHERE key = 'seeded'");
    if (!seeded) return std::unexpected(seeded.error());
    // Any 'seeded' row counts as seeded; its value is not looked at.
    if (*seeded) return false;
  }
  const auto now = static_cast<std::int64_t>(ctx.now());
  const WorkFolder work_folder(ctx);
  const fs::path& work = work_folder.path;

  // Builds first, outside the database: chunk files are named by content, so
  // a repeated seed finds them and writes nothing twice.
  auto games = seed_games(ctx.options.large_game_mib);
  std::vector<std::string> game_ids;
  // Indexed like games, with one entry per build in the same order as that game's builds.
  std::vector<std::vector<MadeBuild>> made(games.size());
  for (std::size_t g = 0; g < games.size(); ++g) {
    // Ids are chosen before the builds because each manifest carries its game id, long before the
    // games rows exist.
    game_ids.push_back(base::new_uuid_v4());
    for (std::size_t b = 0; b < games[g].builds.size(); ++b) {
      // Each tree is named slug-version and is removed right after its build is stored, so only
      // one build tree is on disk at a time.
      const fs::path tree = work / (games[g].slug + "-" + games[g].builds[b].version);
      if (auto w = write_tree(tree, games[g].builds[b]); !w) return std::unexpected(w.error());
      auto build = make_build(ctx, tree, game_ids[g], games[g].builds[b]);
      if (!build) return std::unexpected(build.error());
      made[g].push_back(std::move(*build));
      (void)platform::remove_tree(tree);
    }
  }

  // Every row from here on is written in this single transaction, which commits only at the end.
  auto tx = ctx.db->begin();
  if (!tx) return std::unexpected("cannot begin the seeding transaction: " + tx.error().what);
  auto& s = *tx;
  struct Account {
    const char* email;
    const char* name;
    const char* roles;
  };
  const Account accounts[] = {
      {kPlayerEmail, "Pat Player", R"(["player"])"},
      {kCreatorEmail, "Casey Creator", R"(["player","creator"])"},
      {kCuratorEmail, "Quinn Curator", R"(["player","curator"])"},
      {kAdminEmail, "Alex Admin", R"(["player","admin"])"},
  };
  std::string creator_id;
  // Each account's created_at is now plus its position: with four accounts, now through now + 3.
  std::int64_t order = 0;
  for (const auto& a : accounts) {
    std::string id = base::new_uuid_v4();
    // The creator's id is used later as the studio owner, as created_by of every build and as the
    // notification's recipient.
    if (std::string_view(a.email) == kCreatorEmail) creator_id = id;
    // Seeded in a fixed order: the sign-in page lists them by creation.
    if (auto r = check(s.run("INSERT INTO users (id, email, display_name, roles, locale, seed, created_at) "
                             "VALUES (?, ?, ?, ?, 'en', 1, ?)",
                             {id, std::string(a.email), std::string(a.name), std::string(a.roles), now + order++}));
        !r) {
      return std::unexpected(r.error());
    }
  }
  // The studio is created with publish access already approved, which the notification below
  // announces.
  const std::string studio_id = base::new_uuid_v4();
  if (auto r = check(
          s.run("INSERT INTO studios (id, slug, name, publish_access, created_at) VALUES (?, ?, ?, 'approved', ?)",
                {studio_id, std::string("emberlight"), std::string("Emberlight Games"), now}));
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = check(s.run("INSERT INTO studio_members (studio_id, user_id, role) VALUES (?, ?, 'owner')",
                           {studio_id, creator_id}));
      !r) {
    return std::unexpected(r.error());
  }
  // Each games row is inserted before its builds, because the chunk owner rows in insert_build
  // read the studio from it.
  for (std::size_t g = 0; g < games.size(); ++g) {
    const auto& game = games[g];
    if (auto r = check(s.run("INSERT INTO games (id, slug, title, studio_id, status, short_description, description, "
                             "genre, cover_svg, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             {game_ids[g], game.slug, game.title, studio_id, game.status, game.short_description,
                              game.description, game.genre, cover_svg(game), now}));
        !r) {
      return std::unexpected(r.error());
    }
    for (const auto& b : made[g]) {
      if (auto r = insert_build(s, game_ids[g], b, creator_id, now); !r) return std::unexpected(r.error());
    }
  }
  // data and action are stored as JSON text in the notification row.
  const std::string data = nlohmann::json{{"studio_id", studio_id}, {"studio_name", "Emberlight Games"}}.dump();
  const std::string action =
      nlohmann::json{{"target", "workshop"}, {"label", "Open the workshop"}, {"path", "/workshop"}}.dump();
  if (auto r = check(s.run("INSERT INTO notifications (id, user_id, kind, title, body, action, data, created_at) "
                           "VALUES (?, ?, 'publish_access.approved', ?, ?, ?, ?, ?)",
                           {base::new_uuid_v4(), creator_id, std::string("Publishing is open"),
                            std::string("Emberlight Games may now publish builds."), action, data, now}));
      !r) {
    return std::unexpected(r.error());
  }
  // The marker, whose value is the seeding time, is written last in the same transaction, so it
  // exists only together with every other seeded row.
  if (auto r = check(s.run("INSERT INTO settings (key, value) VALUES ('seeded', ?)", {std::to_string(now)})); !r) {
    return std::unexpected(r.error());
  }
  // True reports that this call did the seeding, as opposed to the false returned when it was
  // already done.
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

}  // namespace velmarix::local_service
