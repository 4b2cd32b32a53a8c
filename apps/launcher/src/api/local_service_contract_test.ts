// The page's web-API client against a freshly seeded local service: every
// operation is called through the client, so every answer is validated by
// the page's own records, and a failure names the operation. Needs the
// built `velmarix-local-service` (scripts/test.sh builds it first and points
// VELMARIX_LOCAL_SERVICE_EXE at it); without it the suite is skipped.
import { createHash, randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createApiClient, type ApiClient } from "./client";
import { ApiError } from "./errors";
import { emptyBuildManifest } from "./testing/empty_build";
import { localServicePresent, startLocalService, type LocalService } from "./testing/local_service";
import { devSignIn, SEEDED_ACCOUNTS, type SeededAccount } from "./testing/seeded_accounts";

const STAFF_PASSWORD = "contract-test-staff-password";
// `npm run bench` runs this file too (VELMARIX_BENCH=1): then the reads repeat
// and the answer times are printed at the end; a test run checks each read once.
const BENCH = process.env.VELMARIX_BENCH === "1";
const READ_ROUNDS = BENCH ? 20 : 1;

const present = localServicePresent("local service contract test");

// Answer times per operation group, in milliseconds.
const timings = new Map<string, number[]>();

function percentile(sorted: number[], p: number): number {
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i]!;
}

function describeFailure(error: unknown): string {
  if (error instanceof ApiError) return `${error.status} ${error.code}: ${error.message}`;
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

/** Runs one operation, times it under its group and names it when it fails. */
async function op<T>(group: string, name: string, run: () => Promise<T>): Promise<T> {
  const start = performance.now();
  let value: T;
  try {
    value = await run();
  } catch (error) {
    throw new Error(`${name} failed: ${describeFailure(error)}`, { cause: error });
  }
  const list = timings.get(group) ?? [];
  list.push(performance.now() - start);
  timings.set(group, list);
  return value;
}

/** The operation must fail with this status and code. */
async function refused(name: string, run: () => Promise<unknown>, status: number, code: string): Promise<void> {
  try {
    await run();
  } catch (error) {
    if (!(error instanceof ApiError)) throw new Error(`${name} failed unexpectedly: ${describeFailure(error)}`);
    expect({ name, status: error.status, code: error.code }).toEqual({ name, status, code });
    return;
  }
  throw new Error(`${name} was not refused`);
}

let service: LocalService;
let anonymous: ApiClient;
const as: Record<SeededAccount, ApiClient> = {} as never;

function clientWith(token: () => string | null): ApiClient {
  return createApiClient({ baseUrl: service.apiBase, getToken: async () => token() });
}

// Each test makes dozens of requests to a real process: a loaded machine
// takes seconds where an idle one takes a fraction, so the bounds only end a
// test that hangs.
describe.skipIf(!present)("local service contract", { timeout: 600_000 }, () => {
  beforeAll(async () => {
    service = await startLocalService({ staffPassword: STAFF_PASSWORD, prefix: "velmarix-contract-" });
    anonymous = createApiClient({ baseUrl: service.apiBase, getToken: async () => null });
    for (const who of SEEDED_ACCOUNTS) {
      const tokens = await op("auth", "auth.devLogin", () => devSignIn(anonymous, who));
      as[who] = clientWith(() => tokens.access_token);
    }
  }, 600_000);

  afterAll(async () => {
    await service?.stop();
    if (!BENCH || timings.size === 0) return;
    const lines = ["answer times of the local service per operation group (ms, shared machine):"];
    lines.push(`${"group".padEnd(22)} ${"calls".padStart(6)} ${"p50".padStart(8)} ${"p99".padStart(8)}`);
    for (const [group, list] of [...timings.entries()].sort()) {
      const sorted = [...list].sort((a, b) => a - b);
      lines.push(
        `${group.padEnd(22)} ${String(sorted.length).padStart(6)} ${percentile(sorted, 50).toFixed(2).padStart(8)} ` +
          `${percentile(sorted, 99).toFixed(2).padStart(8)}`,
      );
    }
    console.log(lines.join("\n"));
  });

  it("sign-in and the account", async () => {
    const meta = await op("meta", "meta", () => anonymous.meta());
    expect(meta.env).toBe("local");

    // The browser sign-in's code, exchanged with its verifier, then refreshed and revoked.
    const verifier = "v".repeat(20) + randomUUID().replaceAll("-", "");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const { code } = await op("auth", "auth.createClientCode", () =>
      as.player.auth.createClientCode({
        install_id: randomUUID(),
        code_challenge: challenge,
        code_challenge_method: "S256",
        redirect_uri: "http://127.0.0.1:4567/cb",
        client: "launcher",
      }),
    );
    const exchanged = await op("auth", "auth.exchangeCode", () =>
      anonymous.auth.exchangeCode({ code, code_verifier: verifier }),
    );
    expect(exchanged.user.email).toBe("player@velmarix.local");
    const refreshed = await op("auth", "auth.refresh", () => anonymous.auth.refresh(exchanged.refresh_token));
    const second = clientWith(() => refreshed.access_token);
    await op("auth", "auth.revoke", () => second.auth.revoke());
    await refused("me.get after revoke", () => second.me.get(), 401, "unauthenticated");

    const me = await op("account", "me.get", () => as.player.me.get());
    expect(me.roles).toContain("player");
    await op("account", "me.setConsent", () =>
      as.player.me.setConsent({ analytics: true, ads: false, diagnostics: true }),
    );
    const updated = await op("account", "account.update", () => as.player.account.update({ display_name: " Pat P. " }));
    expect(updated.display_name).toBe("Pat P.");
    await refused("account.update without fields", () => as.player.call("PATCH", "/me", { body: {} }), 400, "validation_failed");
    // The limit counts characters: 40 accented letters are 80 bytes.
    expect((await as.player.account.update({ display_name: "é".repeat(40) })).display_name).toBe("é".repeat(40));
    await refused("account.update with 41 characters", () =>
      as.player.call("PATCH", "/me", { body: { display_name: "é".repeat(41) } }), 400, "validation_failed");
    await as.player.account.update({ display_name: "Pat P." });

    const notes = await op("account", "me.notifications", () => as.creator.me.notifications({ limit: 10 }));
    expect(notes.unread_count).toBeGreaterThan(0);
    await op("account", "me.readNotification", () => as.creator.me.readNotification(notes.items[0]!.id));
    await op("account", "me.readAllNotifications", () => as.creator.me.readAllNotifications());
    expect((await as.creator.me.notifications()).unread_count).toBe(0);

    const purchases = await op("account", "account.purchases", () => as.player.account.purchases());
    expect(purchases.items.map((p) => [p.game?.slug, p.status, p.provider])).toEqual([["ash-garden", "paid", "simulated"]]);

    const accepted = await op("account", "events.send", () =>
      as.player.events.send([
        {
          id: randomUUID(),
          name: "game.viewed",
          occurred_at: "2026-12-01T10:00:00Z",
          source: "web",
          consent_analytics: true,
          consent_ads: false,
          props: { referrer_type: "direct" },
        },
        { id: "not-an-id" },
      ]),
    );
    expect(accepted.accepted).toBe(1);
    expect(accepted.rejected).toHaveLength(1);
  });

  it("store, library and wishlist", async () => {
    const showcase = await op("store reads", "store.showcase", () => as.player.store.showcase());
    expect(showcase.rails.length).toBeGreaterThan(2);
    expect(showcase.rails.every((r) => r.games.length > 0)).toBe(true);

    const all = await op("store reads", "store.games", () => as.player.store.games());
    expect(all.items.length).toBeGreaterThanOrEqual(4);
    expect(Object.keys(all.facets.genre ?? {}).length).toBeGreaterThan(1);
    // Filters narrow the list and keep the genre facet of the other filters.
    const cases: [Parameters<ApiClient["store"]["games"]>[0], (g: (typeof all.items)[number]) => boolean][] = [
      [{ price: "free" }, (g) => g.price_cents === 0],
      [{ session: "gt45" }, (g) => g.session_minutes > 45],
      [{ mode: "multi" }, (g) => g.modes.includes("multi")],
      [{ q: "LANTERN" }, (g) => `${g.title} ${g.studio.name}`.toLowerCase().includes("lantern")],
      [{ genre: "puzzle" }, (g) => g.genre === "Puzzle"],
      [{ tool: "autosketch" }, (g) => g.slug === "ash-garden"],
    ];
    for (const [query, holds] of cases) {
      const page = await op("store reads", "store.games", () => as.player.store.games(query));
      expect(page.items.length, JSON.stringify(query)).toBeGreaterThan(0);
      expect(page.items.every(holds), JSON.stringify(query)).toBe(true);
    }
    const byPrice = await as.player.store.games({ sort: "price" });
    const prices = byPrice.items.map((g) => g.price_cents);
    expect(prices).toEqual([...prices].sort((a, b) => a - b));
    const first = await as.player.store.games({ limit: 2, sort: "title" });
    const second = await as.player.store.games({ limit: 2, sort: "title", cursor: first.next_cursor! });
    expect(second.items[0]!.title >= first.items[1]!.title).toBe(true);
    await refused("store.games with a bad session", () => as.player.call("GET", "/games", { query: { session: "x" } }), 400, "validation_failed");

    const game = await op("store reads", "store.game", () => as.player.store.game("ash-garden"));
    expect(game.owned).toBe(true);
    expect(game.recipe.entries.length).toBe(3);
    const lantern = await as.player.store.game("lantern-drift");
    expect(lantern.channels.map((c) => c.name)).toEqual(["stable", "beta"]);
    expect(lantern.palette).not.toBeNull();
    await refused("store.game of a draft", () => as.player.store.game("hollow-signal"), 404, "not_found");
    await refused("store.game unknown", () => as.player.store.game("no-such-game"), 404, "not_found");
    // Members of the studio open their own unreleased game.
    await op("store reads", "store.game", () => as.creator.store.game("hollow-signal"));

    const tools = await op("store reads", "store.tools", () => as.player.store.tools());
    expect(tools.items.map((t) => t.slug)).toContain("forgeworks");
    const charter = await op("store reads", "store.charter", () => as.player.store.charter());
    expect(charter.commitments).toHaveLength(7);
    const receipt = await op("store writes", "store.report", () =>
      as.player.store.report({ game_id: game.id, reason: "other", text: "It crashes at start." }),
    );
    expect(receipt.id).toMatch(/-/);
    await refused("store.report with empty text", () =>
      as.player.store.report({ game_id: game.id, reason: "other", text: "   " }), 400, "validation_failed");

    const library = await op("store reads", "library.list", () => as.player.library.list());
    const owned = new Set(library.items.map((e) => e.game.slug));
    expect(owned.has("lantern-drift")).toBe(true);

    // A paid game: a simulated purchase, the same answer for a repeated key.
    const copper = await as.player.store.game("copper-tides");
    const key = randomUUID();
    const bought = await op("store writes", "library.add", () => as.player.library.add({ game_id: copper.id }, key));
    expect(bought.status).toBe("completed");
    expect(bought.purchase?.provider).toBe("simulated");
    expect(bought.entry?.acquisition).toBe("purchase");
    const again = await as.player.library.add({ game_id: copper.id }, key);
    expect(again.purchase?.id).toBe(bought.purchase?.id);
    const history = await as.player.account.purchases({ limit: 1 });
    expect(history.items.map((p) => p.game?.slug)).toEqual(["copper-tides"]);
    const older = await as.player.account.purchases({ limit: 1, cursor: history.next_cursor! });
    expect(older.items.map((p) => p.game?.slug)).toEqual(["ash-garden"]);
    expect(older.next_cursor).toBeNull();
    await refused("library.add of a draft", () =>
      as.player.library.add({ game_id: "00000000-0000-4000-8000-000000000000" }), 404, "not_found");

    const wishlist = await op("store reads", "wishlist.list", () => as.player.wishlist.list());
    const target = (await as.player.store.game("paper-comets")).id;
    await op("store writes", "wishlist.remove", () => as.player.wishlist.remove(target));
    await op("store writes", "wishlist.add", () => as.player.wishlist.add(target));
    await op("store writes", "wishlist.add", () => as.player.wishlist.add(target));
    const after = await as.player.wishlist.list();
    expect(after.items.filter((g) => g.id === target)).toHaveLength(1);
    expect(after.items[0]!.id).toBe(target);
    expect(after.items.length).toBe(wishlist.items.length);
  });

  it("studios, professional access and attribution", async () => {
    const page = await op("studio reads", "studios.page", () => as.player.studios.page("emberlight"));
    expect(page.following).toBe(true);
    await op("studio writes", "studios.unfollow", () => as.player.studios.unfollow(page.id));
    expect((await as.player.studios.page("emberlight")).following).toBe(false);
    await op("studio writes", "studios.follow", () => as.player.studios.follow(page.id));
    await refused("studios.page unknown", () => as.player.studios.page("nobody"), 404, "not_found");

    const profile = await op("studio reads", "studios.profile", () => as.creator.studios.profile(page.id));
    expect(profile.name).toBe("Emberlight Games");
    const saved = await op("studio writes", "studios.updateProfile", () =>
      as.creator.studios.updateProfile(page.id, {
        kind: "studio",
        tagline: "Light in dark places.",
        about: null,
        links: [
          { kind: "website", url: "https://emberlight.example/#top" },
          { kind: "youtube", url: "https://m.youtube.com/@emberlight" },
        ],
        videos: [{ youtube_id: "abcdefghijk", title: "Trailer" }],
      }),
    );
    expect(saved.links[0]!.url).toBe("https://emberlight.example/");
    await refused("studios.updateProfile by a player", () => as.player.studios.profile(page.id), 403, "forbidden");
    await refused("studios.updateProfile with a loopback website", () =>
      as.creator.call("PUT", `/studios/${page.id}/profile`, {
        body: { kind: "studio", tagline: null, about: null, links: [{ kind: "website", url: "https://127.0.0.1/" }], videos: [] },
      }), 400, "validation_failed");

    const access = await op("studio reads", "studios.publishAccess", () => as.creator.studios.publishAccess(page.id));
    expect(access.can_publish).toBe(true);
    await refused("studios.requestPublishAccess when approved", () =>
      as.creator.studios.requestPublishAccess(page.id), 409, "conflict");

    const created = await op("studio writes", "studios.create", () => as.player.studios.create({ name: "Night Owls" }));
    expect(created.slug).toBe("night-owls");
    expect(created.role).toBe("owner");
    await refused("studios.create with a taken slug", () =>
      as.player.studios.create({ name: "Other", slug: "night-owls" }), 409, "conflict");
    const requested = await op("studio writes", "studios.requestPublishAccess", () =>
      as.player.studios.requestPublishAccess(created.id),
    );
    expect(requested.status).toBe("requested");
    const me = await as.player.me.get();
    expect(me.roles).toContain("creator");
    expect(me.studios.find((s) => s.id === created.id)?.publish_access).toBe("requested");

    const pro = await op("studio writes", "pro.requestAccess", () =>
      as.player.pro.requestAccess({ kind: "investor", organization: " Owl Capital ", website: "https://owl.example" }),
    );
    expect(pro.organization).toBe("Owl Capital");
    await refused("pro.requestAccess twice", () =>
      as.player.pro.requestAccess({ kind: "investor", organization: "Owl" }), 409, "conflict");
    const mine = await op("studio reads", "pro.myRequests", () => as.player.pro.myRequests());
    expect(mine.items.map((r) => r.id)).toContain(pro.id);

    const lantern = await as.creator.store.game("lantern-drift");
    const campaigns = await as.creator.workshop.campaigns(lantern.id).catch(() => null);
    const code = campaigns?.items[0]?.links[0]?.code;
    if (code) {
      const touch = await op("studio writes", "attribution.createTouch", () =>
        anonymous.attribution.createTouch({ code, click_ids: { gclid: "x" } }),
      );
      expect(touch).toMatchObject({ game_slug: "lantern-drift", created: true });
      const same = await anonymous.attribution.createTouch({ code, touch_id: touch.touch_id });
      expect(same.created).toBe(false);
      await op("studio writes", "attribution.setTouchConsent", () =>
        anonymous.attribution.setTouchConsent(touch.touch_id, true),
      );
    }
    await refused("attribution.createTouch unknown", () => anonymous.attribution.createTouch({ code: "nope" }), 404, "not_found");
    const claim = await op("studio writes", "attribution.createClaim", () => as.player.attribution.createClaim(lantern.id));
    expect(claim.code).toMatch(/^[0-9a-f]{10}$/);
  });

  it("downloads and publishing", async () => {
    const lantern = await as.player.store.game("lantern-drift");
    const build = await op("downloads", "downloads.channelBuild", () =>
      as.player.downloads.channelBuild(lantern.id, "stable", "linux-x86_64"),
    );
    const envelope = await op("downloads", "downloads.manifest", () => as.player.downloads.manifest(build.build_id));
    const manifest = JSON.parse(envelope.manifest) as { chunks: { hash: string }[] };
    const urls = await op("downloads", "downloads.chunkUrls", () =>
      as.player.downloads.chunkUrls(build.build_id, [manifest.chunks[0]!.hash]),
    );
    expect(Object.keys(urls.urls)).toEqual([manifest.chunks[0]!.hash]);

    const target = await op("publishing", "publish.game", () => as.creator.publish.game("hollow-signal"));
    await refused("downloads.channelBuild of another studio's draft", () =>
      as.player.downloads.channelBuild(target.id, "stable", "linux-x86_64"), 403, "forbidden");
    await refused("publish.game by a player", () => as.player.publish.game("hollow-signal"), 403, "forbidden");
    const buildId = randomUUID();
    const text = emptyBuildManifest({ gameId: target.id, buildId, version: "0.1.0", createdAt: "2026-12-01T10:00:00Z" });
    const charter = await as.creator.store.charter();
    const declared = await op("publishing", "publish.declareBuild", () =>
      as.creator.publish.declareBuild(target.id, {
        channel: "stable",
        manifest: text,
        charter: { version: charter.version, commitments: charter.commitments.map(() => true as const) },
        tool: { name: "contract-test", version: "1", os: "linux" },
      }),
    );
    expect(declared.missing).toEqual([]);
    await op("publishing", "publish.uploadUrls", () => as.creator.publish.uploadUrls(buildId, ["0".repeat(64)]));
    await op("publishing", "publish.buildStatus", () => as.creator.publish.buildStatus(buildId));
    const finalized = await op("publishing", "publish.finalize", () => as.creator.publish.finalize(buildId));
    expect(finalized.status).toBe("ready");
    const promoted = await op("publishing", "publish.promote", () => as.creator.publish.promote(buildId, "stable"));
    expect(promoted.previous_build_id).toBeNull();
  });

  it("the studio workshop", async () => {
    const me = await as.creator.me.get();
    const ember = me.studios.find((st) => st.name === "Emberlight Games")!;
    const tin = me.studios.find((st) => st.name === "Tin Lantern")!;
    const list = await op("workshop reads", "workshop.games", () => as.creator.workshop.games());
    expect(new Set(list.items.map((g) => g.studio.id))).toEqual(new Set([ember.id, tin.id]));

    const fields = {
      studio_id: ember.id,
      title: "Moth Lantern",
      short_description: "Guide moths home.",
      genre: "Puzzle",
      session_minutes: 20,
      modes: ["solo" as const],
      price_cents: 0,
      currency: "EUR" as const,
      content_rating: { descriptors: [] },
    };
    await refused("workshop.createGame under the minimum price", () =>
      as.creator.workshop.createGame({ ...fields, price_cents: 150 }), 422, "price_below_minimum");
    await refused("workshop.createGame by a player", () => as.player.workshop.createGame(fields), 403, "forbidden");
    const created = await op("workshop writes", "workshop.createGame", () => as.creator.workshop.createGame(fields));
    expect(created).toMatchObject({ slug: "moth-lantern", status: "draft", checklist: { build: false, page: false } });
    const edited = await op("workshop writes", "workshop.updateGame", () =>
      as.creator.workshop.updateGame(created.id, { about: "Moths.\n\nLanterns.", price_cents: 500 }),
    );
    expect([edited.about, edited.price_cents]).toEqual(["Moths.\n\nLanterns.", 500]);
    await op("workshop reads", "workshop.game", () => as.creator.workshop.game(created.id));
    await refused("workshop.game of another studio", () => as.player.workshop.game(created.id), 403, "forbidden");

    // A marketing member edits the page but neither prices, signs nor submits.
    const tinGame = list.items.find((g) => g.studio.id === tin.id && g.status === "released")!;
    await refused("workshop.updateGame price by marketing", () =>
      as.creator.workshop.updateGame(tinGame.id, { about: "x", price_cents: tinGame.price_cents + 100 }), 403, "forbidden");
    await refused("workshop.acceptCharter by marketing", () =>
      as.creator.workshop.acceptCharter(tinGame.id, { version: "2026-01", commitments: Array(7).fill(true) }), 403, "forbidden");
    await refused("workshop.submit by marketing", () => as.creator.workshop.submit(tinGame.id), 403, "forbidden");
    await refused("workshop.updateGame title of a released game", () =>
      as.creator.workshop.updateGame(tinGame.id, { title: "New title" }), 409, "conflict");

    // Hollow Signal got its stable build from the publishing test; it gets
    // the rest of its checklist here and goes to curation.
    const target = list.items.find((g) => g.slug === "hollow-signal")!;
    const tools = await as.creator.store.tools();
    await refused("workshop.putRecipe with a tool id and a name", () =>
      as.creator.call("PUT", `/workshop/games/${target.id}/recipe`, {
        body: { entries: [{ domain: "code", tool_id: tools.items[0]!.id, tool_name: "X", level: "human", human_part: "x" }] },
      }), 400, "validation_failed");
    const recipe = await op("workshop writes", "workshop.putRecipe", () =>
      as.creator.workshop.putRecipe(target.id, {
        entries: [
          { domain: "code", tool_id: tools.items[0]!.id, level: "human", human_part: "Written by us." },
          { domain: "art", tool_name: "Ink Well", tool_version: "2", level: "assisted", human_part: "Inked by hand." },
          { domain: "audio", level: "human", human_part: "Recorded in the attic." },
        ],
        team_size: 2,
        time_spent_hours: 120.5,
      }),
    );
    expect(recipe.entries.map((e) => e.tool?.name ?? null)).toEqual([tools.items[0]!.name, "Ink Well", null]);
    expect(recipe.time_spent_hours).toBe(120.5);

    const png = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");
    const upload = async (kind: "cover" | "screenshot") => {
      const where = await op("workshop writes", "workshop.mediaUploadUrl", () =>
        as.creator.workshop.mediaUploadUrl(target.id, { kind, content_type: "image/png", size: png.length }),
      );
      const put = await fetch(where.url, { method: "PUT", headers: { "content-type": "image/png" }, body: png });
      expect(put.ok, `storage answered ${put.status}`).toBe(true);
      return await op("workshop writes", "workshop.completeMedia", () => as.creator.workshop.completeMedia(target.id, where.media_id));
    };
    const shot = await upload("screenshot");
    const served = await fetch(shot.url);
    expect([served.status, served.headers.get("content-type")]).toEqual([200, "image/png"]);
    expect(Buffer.from(await served.arrayBuffer())).toEqual(png);
    const extra = await upload("screenshot");
    expect(extra.position).toBe(shot.position + 1);
    await op("workshop writes", "workshop.deleteMedia", () => as.creator.workshop.deleteMedia(target.id, extra.id));
    const unfinished = await as.creator.workshop.mediaUploadUrl(target.id, { kind: "cover", content_type: "image/png", size: 10 });
    await refused("workshop.completeMedia before the upload", () =>
      as.creator.workshop.completeMedia(target.id, unfinished.media_id), 409, "conflict");
    const wrongSize = await fetch(unfinished.url, { method: "PUT", headers: { "content-type": "image/png" }, body: png });
    expect(wrongSize.status).toBe(400);
    const notImage = await fetch(unfinished.url, { method: "PUT", headers: { "content-type": "image/png" }, body: "0123456789" });
    expect(notImage.status).toBe(400);
    await refused("workshop.mediaUploadUrl of a GIF", () =>
      as.creator.workshop.mediaUploadUrl(target.id, { kind: "cover", content_type: "image/gif", size: 10 }), 400, "validation_failed");

    await refused("workshop.submit with the charter unsigned", () => as.creator.workshop.submit(target.id), 422, "checklist_incomplete");
    await refused("workshop.acceptCharter with six commitments", () =>
      as.creator.workshop.acceptCharter(target.id, { version: "2026-01", commitments: Array(6).fill(true) } as never),
      422, "charter_incomplete");
    await op("workshop writes", "workshop.acceptCharter", () =>
      as.creator.workshop.acceptCharter(target.id, { version: "2026-01", commitments: Array(7).fill(true) }),
    );
    const ready = await as.creator.workshop.game(target.id);
    expect(ready.checklist).toEqual({ build: true, page: true, recipe: true, charter: true });
    const submitted = await op("workshop writes", "workshop.submit", () => as.creator.workshop.submit(target.id));
    expect(submitted.status).toBe("submitted");
    await refused("workshop.submit twice", () => as.creator.workshop.submit(target.id), 409, "conflict");
    await refused("workshop.putRecipe while submitted", () =>
      as.creator.workshop.putRecipe(target.id, { entries: [{ domain: "code", level: "human", human_part: "x" }] }), 409, "conflict");

    const lantern = list.items.find((g) => g.slug === "lantern-drift")!;
    const builds = await op("workshop reads", "workshop.builds", () => as.creator.workshop.builds(lantern.id));
    expect(builds.items.flatMap((b) => b.live_on).sort()).toEqual(["beta", "stable"]);

    const tokens = await op("workshop reads", "publish.tokens", () => as.creator.publish.tokens(lantern.id));
    const token = await op("workshop writes", "publish.createToken", () =>
      as.creator.publish.createToken(lantern.id, { name: "CI", channel: "beta", expires_in_days: 30 }),
    );
    expect(token.token.startsWith("vxp_")).toBe(true);
    await op("workshop writes", "publish.revokeToken", () => as.creator.publish.revokeToken(token.id));
    const after = await as.creator.publish.tokens(lantern.id);
    expect(after.items).toHaveLength(tokens.items.length + 1);
    expect(after.items.find((t) => t.id === token.id)?.revoked_at).not.toBeNull();
    expect(JSON.stringify(after)).not.toContain(token.token);

    const stats = await op("workshop reads", "workshop.stats", () => as.creator.workshop.stats(lantern.id));
    expect(stats.players).toBeGreaterThanOrEqual(stats.min_cohort);
    expect(stats.median_playtime_seconds).not.toBeNull();
    const campaigns = await op("workshop reads", "workshop.campaigns", () => as.creator.workshop.campaigns(lantern.id));
    const campaign = await op("workshop writes", "workshop.createCampaign", () =>
      as.creator.workshop.createCampaign(lantern.id, { name: "Winter", channel: "newsletter" }),
    );
    const link = await op("workshop writes", "workshop.createCampaignLink", () =>
      as.creator.workshop.createCampaignLink(campaign.id, { label: "December issue", utm_source: "letter" }),
    );
    expect(link.url).toContain(`c=${link.code}`);
    await op("workshop writes", "workshop.setSpend", () =>
      as.creator.workshop.setSpend(link.id, { day: "2026-12-01", spend_cents: 1200, impressions: 900 }),
    );
    await refused("workshop.setSpend with a bad day", () =>
      as.creator.workshop.setSpend(link.id, { day: "2026-13-45", spend_cents: 1 }), 400, "validation_failed");
    const funnel = await op("workshop reads", "workshop.funnel", () => as.creator.workshop.funnel(lantern.id));
    expect(funnel.rows).toHaveLength(campaigns.items.flatMap((c) => c.links).length + 1);
    expect(funnel.rows.find((r) => r.link_id === link.id)?.spend_cents).toBe(1200);
    expect(funnel.sample_data).toBe(true);
    await op("workshop reads", "workshop.funnel", () => as.creator.workshop.funnel(lantern.id, { from: "2026-01-01", to: "2026-12-31" }));
  });

  it("curation", async () => {
    await refused("curation.queue by a player", () => as.player.curation.queue(), 403, "forbidden");
    await refused("curation.queue by a creator", () => as.creator.curation.queue(), 403, "forbidden");
    const queue = await op("curation reads", "curation.queue", () => as.curator.curation.queue());
    const slugs = queue.items.map((i) => i.game.slug);
    expect(slugs).toEqual(expect.arrayContaining(["quiet-orbit", "glass-harbor", "hollow-signal"]));
    expect(queue.items[0]!.waiting_days).toBeGreaterThanOrEqual(queue.items.at(-1)!.waiting_days);
    const id = (slug: string) => queue.items.find((i) => i.game.slug === slug)!.game.id;

    const file = await op("curation reads", "curation.file", () => as.curator.curation.file(id("hollow-signal")));
    expect(file.submission.review_started_at).toBeNull();
    expect(file.build?.live_on).toEqual(["stable"]);
    expect(file.charter_log).toHaveLength(1);
    const kite = (await as.creator.workshop.games()).items.find((g) => g.slug === "kite-weather")!;
    await refused("curation.file of a draft never submitted", () => as.curator.curation.file(kite.id), 404, "not_found");

    const started = await op("curation writes", "curation.startReview", () => as.curator.curation.startReview(id("hollow-signal")));
    expect(started.status).toBe("in_review");
    await refused("curation.decide without a reason", () =>
      as.curator.call("POST", `/curation/games/${id("hollow-signal")}/decision`, { body: { outcome: "rejected", reason: "  " } }),
      422, "reason_required");
    await refused("curation.decide accepting without a release", () =>
      as.curator.call("POST", `/curation/games/${id("hollow-signal")}/decision`, { body: { outcome: "accepted", reason: "ok" } }),
      400, "validation_failed");
    const accepted = await op("curation writes", "curation.decide", () =>
      as.curator.curation.decide(id("hollow-signal"), { outcome: "accepted", reason: "A clear Recipe.", release: "now" }),
    );
    expect(accepted).toMatchObject({ status: "released", velmarix_no: file.next_velmarix_no });
    await refused("curation.decide twice", () =>
      as.curator.curation.decide(id("hollow-signal"), { outcome: "rejected", reason: "again" }), 409, "conflict");
    expect((await as.player.store.game("hollow-signal")).velmarix_no).toBe(file.next_velmarix_no);

    const changes = await op("curation writes", "curation.decide", () =>
      as.curator.curation.decide(id("quiet-orbit"), { outcome: "changes_requested", reason: "Name the art tool." }),
    );
    expect(changes.velmarix_no).toBeNull();
    const later = new Date(Date.now() + 3 * 86_400_000).toISOString();
    const scheduled = await op("curation writes", "curation.decide", () =>
      as.curator.curation.decide(id("glass-harbor"), { outcome: "accepted", reason: "Fine.", release: { at: later } }),
    );
    expect(scheduled).toMatchObject({ status: "accepted", velmarix_no: file.next_velmarix_no + 1 });
    await refused("store.game of an accepted game", () => as.player.store.game("glass-harbor"), 404, "not_found");
    const released = await op("curation writes", "curation.release", () => as.curator.curation.release(id("glass-harbor")));
    expect(released.status).toBe("released");
    await refused("curation.release twice", () => as.curator.curation.release(id("glass-harbor")), 409, "conflict");

    const log = await op("curation reads", "curation.decisions", () => as.curator.curation.decisions({ limit: 2 }));
    expect(log.items.map((d) => d.game.slug)).toEqual(["glass-harbor", "quiet-orbit"]);
    const older = await as.curator.curation.decisions({ limit: 2, cursor: log.next_cursor! });
    expect(older.items[0]!.game.slug).toBe("hollow-signal");
    const events = await op("curation reads", "curation.events", () =>
      as.curator.curation.events({ name: "curation.decided", limit: 2 }),
    );
    expect(events.items.map((e) => e.name)).toEqual(["curation.decided", "curation.decided"]);
    const next = await as.curator.curation.events({ name: "curation.decided", after: events.next_after! });
    expect(next.items.map((e) => e.game_id)).toContain(id("hollow-signal"));
  });

  it("administration and the step-up", async () => {
    await refused("admin.overview by a curator", () => as.curator.admin.overview(), 403, "forbidden");
    const overview = await op("admin reads", "admin.overview", () => as.admin.admin.overview());
    expect(overview.window_days).toBe(30);
    expect(overview.accounts.seed).toBeGreaterThanOrEqual(8);
    expect(overview.games_by_status.released).toBeGreaterThanOrEqual(5);
    expect(overview.clients.by_os.length).toBeGreaterThan(0);
    const week = await op("admin reads", "admin.overview", () => as.admin.admin.overview({ days: 7 }));
    expect(week.accounts.new_per_day).toHaveLength(7);
    await refused("admin.overview of 0 days", () => as.admin.admin.overview({ days: 0 }), 400, "validation_failed");
    const live = await op("admin reads", "admin.playingNow", () => as.admin.admin.playingNow());
    expect(live.sessions).toBeGreaterThanOrEqual(1);
    expect(live.estimated).toBe(true);

    const games = await op("admin reads", "admin.games", () => as.admin.admin.games({ status: "released", limit: 3 }));
    expect(games.items.every((g) => g.status === "released")).toBe(true);
    expect(games.next_cursor).not.toBeNull();
    const found = await op("admin reads", "admin.games", () => as.admin.admin.games({ q: "LANTERN d" }));
    expect(found.items.map((g) => g.slug)).toEqual(["lantern-drift"]);
    const game = await op("admin reads", "admin.game", () => as.admin.admin.game(found.items[0]!.id));
    expect(game.channels.map((c) => c.channel)).toEqual(["stable", "beta"]);
    expect(game.playtime_per_day).toHaveLength(31);
    await refused("admin.game unknown", () => as.admin.admin.game(randomUUID()), 404, "not_found");

    const players = await op("admin reads", "admin.players", () => as.admin.admin.players({ sort: "playtime", order: "desc" }));
    const times = players.items.map((p) => p.usage?.playtime_seconds ?? 0);
    expect(times).toEqual([...times].sort((a, b) => b - a));
    const jo = (await op("admin reads", "admin.players", () => as.admin.admin.players({ q: "jo@velm" }))).items;
    expect(jo.map((p) => p.display_name)).toEqual(["Jo Lark"]);
    const detail = await op("admin reads", "admin.player", () => as.admin.admin.player(jo[0]!.id));
    expect(detail.current_session?.estimated).toBe(true);
    expect(detail.purchases.map((p) => p.status).sort()).toEqual(["failed", "paid"]);
    const studios = await op("admin reads", "admin.studios", () => as.admin.admin.studios({ q: "ember" }));
    const studio = await op("admin reads", "admin.studio", () => as.admin.admin.studio(studios.items[0]!.id));
    expect(studio.members_list[0]!.role).toBe("owner");
    expect(studio.campaigns.length).toBeGreaterThan(0);

    // Decisions on requests need the staff password confirmed first.
    const waiting = await op("admin reads", "admin.publishAccessRequests", () =>
      as.admin.admin.publishAccessRequests({ status: "requested" }),
    );
    const moss = waiting.items.find((r) => r.studio.slug === "moss-static")!;
    expect(moss.owners.map((o) => o.display_name)).toEqual(["Robin Moss"]);
    await refused("admin.decidePublishAccess without a step-up", () =>
      as.admin.admin.decidePublishAccess(moss.studio.id, { decision: "approve" }), 403, "step_up_required");
    await refused("auth.stepUp with a wrong password", () => as.admin.auth.stepUp("wrong"), 403, "step_up_required");
    await refused("auth.stepUp of an account without a password", () => as.curator.auth.stepUp("x"), 403, "forbidden");
    // Taken at the step-up, however long the request took: not before it was
    // asked for (the stamp may be cut to the second).
    const asked = Date.now();
    const stepped = await op("admin writes", "auth.stepUp", () => as.admin.auth.stepUp(STAFF_PASSWORD));
    expect(Date.parse(stepped.step_up_at)).toBeGreaterThanOrEqual(Math.floor(asked / 1000) * 1000);
    expect(Date.parse(stepped.step_up_at)).toBeLessThanOrEqual(Date.now());
    const approved = await op("admin writes", "admin.decidePublishAccess", () =>
      as.admin.admin.decidePublishAccess(moss.studio.id, { decision: "approve", reason: " Welcome. " }),
    );
    expect(approved).toMatchObject({ status: "approved", reason: "Welcome." });
    await refused("admin.decidePublishAccess on a changed request", () =>
      as.admin.admin.decidePublishAccess(moss.studio.id, { decision: "reject" }), 409, "conflict");
    const robinTokens = await anonymous.auth.devLogin({ email: "robin@velmarix.local" });
    const robin = clientWith(() => robinTokens.access_token);
    const notes = await robin.me.notifications();
    expect(notes.items[0]).toMatchObject({ kind: "publish_access.approved", data: { studio_id: moss.studio.id } });

    const pro = await op("admin reads", "admin.proAccessRequests", () => as.admin.admin.proAccessRequests({ status: "received" }));
    const fromPlayer = pro.items.find((r) => r.user.email === "player@velmarix.local")!;
    const decided = await op("admin writes", "admin.decideProAccess", () =>
      as.admin.admin.decideProAccess(fromPlayer.id, { status: "approved", note: "ok" }),
    );
    expect(decided.status).toBe("approved");
    expect((await as.player.me.get()).roles).toContain("pro");
    await refused("admin.decideProAccess twice", () =>
      as.admin.admin.decideProAccess(fromPlayer.id, { status: "rejected" }), 409, "conflict");

    // Wrong passwords are limited per account, the right one included, and a
    // new sign-in does not start the count again.
    const otherTokens = await anonymous.auth.devLogin({ email: "admin@velmarix.local" });
    const other = clientWith(() => otherTokens.access_token);
    for (let i = 0; i < 5; i++) await refused("auth.stepUp guessed", () => other.auth.stepUp(`guess-${i}`), 403, "step_up_required");
    await refused("auth.stepUp after five wrong passwords", () => other.auth.stepUp(STAFF_PASSWORD), 429, "rate_limited");
    const laterTokens = await anonymous.auth.devLogin({ email: "admin@velmarix.local" });
    await refused("auth.stepUp after a new sign-in", () =>
      clientWith(() => laterTokens.access_token).auth.stepUp(STAFF_PASSWORD), 429, "rate_limited");
    // The refusal says how long the lock lasts: 15 minutes from the first
    // wrong password, of which a few seconds have gone by.
    const locked = await other.auth.stepUp(STAFF_PASSWORD).catch((error: unknown) => error);
    expect(locked).toBeInstanceOf(ApiError);
    expect((locked as ApiError).retryAfterSeconds).toBeGreaterThan(15 * 60 - 60);
    expect((locked as ApiError).retryAfterSeconds).toBeLessThanOrEqual(15 * 60);
  });

  // Where no keyring answers the client's back end, the page's token look-up
  // fails: what the service answers for anyone still goes out, without one.
  it("answers what the page asks for anyone where no token can be had", async () => {
    const noKeyring = { code: "no_keyring", text: "No keyring." };
    const signedOut = createApiClient({ baseUrl: service.apiBase, getToken: () => Promise.reject(noKeyring) });
    expect((await op("meta", "meta", () => signedOut.meta())).simulated).toContain("dev_login");
    await op("store reads", "store.showcase", () => signedOut.store.showcase());
    await op("store reads", "store.games", () => signedOut.store.games({ q: "a" }));
    await op("store reads", "store.game", () => signedOut.store.game("lantern-drift"));
    await op("store reads", "store.tools", () => signedOut.store.tools());
    await op("store reads", "store.charter", () => signedOut.store.charter());
    await op("studio reads", "studios.page", () => signedOut.studios.page("emberlight"));
    const event = { id: randomUUID(), name: "game.viewed", occurred_at: "2026-12-01T10:00:00Z", source: "web" };
    const sent = await op("account", "events.send", () =>
      signedOut.events.send([{ ...event, consent_analytics: false, consent_ads: false, props: {} }]),
    );
    expect(sent.accepted).toBe(1);
    // What needs an account fails with the look-up's own failure.
    await expect(signedOut.me.get()).rejects.toBe(noKeyring);
    await expect(signedOut.library.list()).rejects.toBe(noKeyring);
  });

  it("answers every read in the form the page validates", async () => {
    // Each read once; under the benchmark again a number of times, for the answer times printed at the end.
    const lantern = await as.player.store.game("lantern-drift");
    const reads: [string, string, () => Promise<unknown>][] = [
      ["store reads", "store.showcase", () => as.player.store.showcase()],
      ["store reads", "store.games", () => as.player.store.games({ q: "a", sort: "title" })],
      ["store reads", "store.game", () => as.player.store.game("lantern-drift")],
      ["store reads", "library.list", () => as.player.library.list()],
      ["store reads", "wishlist.list", () => as.player.wishlist.list()],
      ["account", "me.get", () => as.player.me.get()],
      ["account", "me.notifications", () => as.creator.me.notifications()],
      ["account", "account.purchases", () => as.player.account.purchases()],
      ["studio reads", "studios.page", () => as.player.studios.page("emberlight")],
      ["downloads", "downloads.channelBuild", () => as.player.downloads.channelBuild(lantern.id, "stable", "linux-x86_64")],
      ["workshop reads", "workshop.games", () => as.creator.workshop.games()],
      ["workshop reads", "workshop.game", () => as.creator.workshop.game(lantern.id)],
      ["workshop reads", "workshop.builds", () => as.creator.workshop.builds(lantern.id)],
      ["workshop reads", "workshop.stats", () => as.creator.workshop.stats(lantern.id)],
      ["workshop reads", "workshop.campaigns", () => as.creator.workshop.campaigns(lantern.id)],
      ["workshop reads", "workshop.funnel", () => as.creator.workshop.funnel(lantern.id)],
      ["curation reads", "curation.queue", () => as.curator.curation.queue()],
      ["curation reads", "curation.decisions", () => as.curator.curation.decisions()],
      ["curation reads", "curation.events", () => as.curator.curation.events({ limit: 50 })],
      ["admin reads", "admin.overview", () => as.admin.admin.overview()],
      ["admin reads", "admin.playingNow", () => as.admin.admin.playingNow()],
      ["admin reads", "admin.games", () => as.admin.admin.games()],
      ["admin reads", "admin.game", () => as.admin.admin.game(lantern.id)],
      ["admin reads", "admin.players", () => as.admin.admin.players({ sort: "owned" })],
      ["admin reads", "admin.studios", () => as.admin.admin.studios()],
      ["admin reads", "admin.publishAccessRequests", () => as.admin.admin.publishAccessRequests()],
      ["admin reads", "admin.proAccessRequests", () => as.admin.admin.proAccessRequests()],
    ];
    for (let round = 0; round < READ_ROUNDS; round++) {
      for (const [group, name, run] of reads) await op(group, name, run);
    }
  }, 600_000);
});
