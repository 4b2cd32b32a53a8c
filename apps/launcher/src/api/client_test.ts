import { afterEach, describe, expect, it, vi } from "vitest";
import { GAME_ID, gameDetail } from "../schemas/fixtures";
import { createApiClient, type Fetch } from "./client";
import { ApiContractError, ApiError, ApiNetworkError } from "./errors";

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  credentials: RequestCredentials | undefined;
}

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

/** A transport that records each request and answers with the next queued response. */
function fakeFetch(...answers: (Response | Error)[]) {
  const sent: Sent[] = [];
  const fetch: Fetch = async (url, init) => {
    sent.push({
      url,
      method: init.method ?? "GET",
      headers: init.headers as Record<string, string>,
      body: init.body === undefined ? undefined : JSON.parse(init.body as string),
      credentials: init.credentials,
    });
    const next = answers.shift() ?? new Response(null, { status: 204 });
    if (next instanceof Error) throw next;
    return next;
  };
  return { fetch, sent };
}

function client(fetch: Fetch, extra: Partial<Parameters<typeof createApiClient>[0]> = {}) {
  return createApiClient({ baseUrl: "https://api.velmarix.test", getToken: async () => "tok", fetch, ...extra });
}

afterEach(() => vi.useRealTimers());

describe("request building", () => {
  it.each([
    ["https://api.velmarix.test", "https://api.velmarix.test/v1/games"],
    ["https://api.velmarix.test/", "https://api.velmarix.test/v1/games"],
    ["https://api.velmarix.test///", "https://api.velmarix.test/v1/games"],
    ["http://127.0.0.1:8787/base/", "http://127.0.0.1:8787/base/v1/games"],
  ])("base %s", async (baseUrl, expected) => {
    const { fetch, sent } = fakeFetch(json(200, { items: [], facets: {}, next_cursor: null, query_id: "q" }));
    await client(fetch, { baseUrl }).store.games();
    expect(sent[0]!.url).toBe(expected);
  });

  it.each([
    [{ q: "", genre: null, sort: "title" }, "?sort=title"],
    [{}, ""],
    [{ q: "ember run & co", limit: 20 }, "?q=ember+run+%26+co&limit=20"],
    [{ cursor: undefined, price: "5to10", mode: "solo" }, "?price=5to10&mode=solo"],
  ])("query %j", async (query, expected) => {
    const { fetch, sent } = fakeFetch(json(200, { items: [], facets: {}, next_cursor: null, query_id: "q" }));
    await client(fetch).store.games(query as never);
    expect(sent[0]!.url).toBe("https://api.velmarix.test/v1/games" + expected);
  });

  it.each([
    ["ember run", "/games/ember%20run"],
    ["a/b", "/games/a%2Fb"],
    ["../me", "/games/..%2Fme"],
    ["x?y#z", "/games/x%3Fy%23z"],
  ])("escapes the path piece %s", async (slug, path) => {
    const { fetch, sent } = fakeFetch(json(200, gameDetail()));
    await client(fetch).store.game(slug);
    expect(sent[0]!.url).toBe("https://api.velmarix.test/v1" + path);
  });

  it("asks for the token before every request and sends it as a bearer", async () => {
    const tokens = ["first", "second"];
    const { fetch, sent } = fakeFetch();
    const api = client(fetch, { getToken: async () => tokens.shift() ?? null, headers: { Authorization: "Basic x" } });
    await api.wishlist.add(GAME_ID);
    await api.wishlist.remove(GAME_ID);
    await api.wishlist.remove(GAME_ID);
    expect(sent.map((s) => s.headers.authorization)).toEqual(["Bearer first", "Bearer second", undefined]);
    expect(sent.every((s) => !("Authorization" in s.headers))).toBe(true);
    expect(sent.map((s) => s.credentials)).toEqual(["omit", "omit", "omit"]);
  });

  it("sends cookies only when no token getter is given", async () => {
    const { fetch, sent } = fakeFetch();
    await createApiClient({ baseUrl: "https://a.test", fetch }).auth.revoke();
    expect(sent[0]!.credentials).toBe("include");
    expect(sent[0]!.headers.authorization).toBeUndefined();
  });

  it("fails with the token getter's own failure and sends nothing", async () => {
    const { fetch, sent } = fakeFetch();
    const broken = new Error("bridge gone");
    await expect(client(fetch, { getToken: () => Promise.reject(broken) }).me.get()).rejects.toBe(broken);
    expect(sent).toHaveLength(0);
  });

  // Where no keyring answers the back end, its token look-up fails: what the
  // service answers for anyone still goes out, without a token, and carries
  // one whenever there is one.
  it.each([
    ["a token", async () => "tok", "Bearer tok"],
    ["no token", async () => null, undefined],
    ["a failing getter", () => Promise.reject({ code: "no_keyring", text: "No keyring." }), undefined],
  ])("with %s, a request the service answers for anyone goes out", async (_name, getToken, authorization) => {
    const body = { env: "local", simulated: ["dev_login"], charter_version: "1", manifest_keys: [], stats_min_cohort: 5 };
    const { fetch, sent } = fakeFetch(json(200, body));
    const meta = await client(fetch, { getToken }).meta();
    expect(meta.simulated).toEqual(["dev_login"]);
    expect(sent.map((s) => s.headers.authorization)).toEqual([authorization]);
  });

  it("layers headers and marks a JSON body", async () => {
    const { fetch, sent } = fakeFetch(json(200, { status: "completed" }));
    const api = client(fetch, { headers: { "x-client": "launcher", "idempotency-key": "default" } });
    await api.library.add({ game_id: GAME_ID }, "key-1");
    expect(sent[0]).toMatchObject({
      method: "POST",
      url: "https://api.velmarix.test/v1/library",
      body: { game_id: GAME_ID },
      headers: { accept: "application/json", "x-client": "launcher", "idempotency-key": "key-1", "content-type": "application/json" },
    });
  });

  it.each([
    ["auth.refresh", (api: ReturnType<typeof client>) => api.auth.refresh("r1"), "POST", "/auth/client/refresh", { refresh_token: "r1" }],
    ["downloads.channelBuild", (api: ReturnType<typeof client>) => api.downloads.channelBuild(GAME_ID, "beta", "windows-x86_64"), "GET", `/games/${GAME_ID}/channels/beta/build?platform=windows-x86_64`, undefined],
    ["publish.promote", (api: ReturnType<typeof client>) => api.publish.promote("b 1", "stable"), "POST", "/builds/b%201/promote", { channel: "stable" }],
    ["attribution.setTouchConsent", (api: ReturnType<typeof client>) => api.attribution.setTouchConsent("t1", false), "POST", "/attribution/touches/t1/consent", { ads: false }],
    ["events.send", (api: ReturnType<typeof client>) => api.events.send([{ a: 1 }]), "POST", "/events", { events: [{ a: 1 }] }],
    ["curation.events", (api: ReturnType<typeof client>) => api.curation.events({ limit: 50, name: "" }), "GET", "/admin/events?limit=50", undefined],
    ["admin.decidePublishAccess", (api: ReturnType<typeof client>) => api.admin.decidePublishAccess("s/1", { decision: "approve" }), "POST", "/admin/studios/s%2F1/publish-access", { decision: "approve" }],
  ])("%s", async (_name, run, method, path, body) => {
    const { fetch, sent } = fakeFetch();
    await run(client(fetch));
    expect(sent[0]).toMatchObject({ method, url: "https://api.velmarix.test/v1" + path, body });
  });

  it("has the operations of every area, by name", () => {
    const api = client(fakeFetch().fetch) as unknown as Record<string, unknown>;
    const names: string[] = [];
    for (const [name, value] of Object.entries(api)) {
      if (name === "call") continue;
      if (typeof value === "function") names.push(name);
      else names.push(...Object.keys(value as object).map((op) => `${name}.${op}`));
    }
    expect(names.sort()).toEqual([
      "account.purchases", "account.update", "admin.decideProAccess", "admin.decidePublishAccess", "admin.game",
      "admin.games", "admin.overview", "admin.player", "admin.players", "admin.playingNow",
      "admin.proAccessRequests", "admin.publishAccessRequests", "admin.studio", "admin.studios",
      "attribution.createClaim", "attribution.createTouch", "attribution.setTouchConsent", "auth.createClientCode",
      "auth.devLogin", "auth.exchangeCode", "auth.refresh", "auth.revoke", "auth.stepUp", "curation.decide",
      "curation.decisions", "curation.events", "curation.file", "curation.queue", "curation.release",
      "curation.startReview", "downloads.channelBuild", "downloads.chunkUrls", "downloads.manifest", "events.send",
      "library.add", "library.list", "me.get", "me.notifications", "me.readAllNotifications", "me.readNotification",
      "me.setConsent", "meta", "pro.myRequests", "pro.requestAccess", "publish.buildStatus", "publish.createToken",
      "publish.declareBuild", "publish.finalize", "publish.game", "publish.promote", "publish.revokeToken",
      "publish.tokens", "publish.uploadUrls", "store.charter", "store.game", "store.games", "store.report",
      "store.showcase", "store.tools", "studios.create", "studios.follow", "studios.page", "studios.profile",
      "studios.publishAccess", "studios.requestPublishAccess", "studios.unfollow", "studios.updateProfile",
      "wishlist.add", "wishlist.list", "wishlist.remove", "workshop.acceptCharter", "workshop.builds",
      "workshop.campaigns", "workshop.completeMedia", "workshop.createCampaign", "workshop.createCampaignLink",
      "workshop.createGame", "workshop.deleteMedia", "workshop.funnel", "workshop.game", "workshop.games",
      "workshop.mediaUploadUrl", "workshop.putRecipe", "workshop.setSpend", "workshop.stats", "workshop.submit",
      "workshop.updateGame",
    ]);
  });
});

describe("answers", () => {
  it("drops unlisted keys and fills defaults", async () => {
    const { fetch } = fakeFetch(json(200, { ...gameDetail(), secret: "x", content_rating: {} }));
    const game = await client(fetch).store.game("ember-run");
    expect(game).not.toHaveProperty("secret");
    expect(game.content_rating.descriptors).toEqual([]);
  });

  it("returns the body unchanged when validation is off", async () => {
    const { fetch } = fakeFetch(json(200, { anything: true }));
    expect(await client(fetch, { validate: false }).store.game("x")).toEqual({ anything: true });
  });

  it("resolves a 204 with nothing, even for an operation with a record", async () => {
    const { fetch } = fakeFetch(new Response(null, { status: 204 }));
    expect(await client(fetch).store.game("x")).toBeUndefined();
  });

  it("does not read the body of an operation without a record", async () => {
    const { fetch } = fakeFetch(new Response("not json", { status: 200 }));
    expect(await client(fetch).wishlist.add(GAME_ID)).toBeUndefined();
  });

  it("fails with the parser's own failure on a body that is not JSON", async () => {
    const { fetch } = fakeFetch(new Response("<html>", { status: 200 }));
    await expect(client(fetch).meta()).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe("a busy service", () => {
  function busy(retryAfter: string | null, code = "service_busy"): Response {
    const headers: Record<string, string> = { "content-type": "application/json" };
    if (retryAfter !== null) headers["retry-after"] = retryAfter;
    const body = { error: { code, message: "the service is busy with another change: nothing was changed, try again" } };
    return new Response(JSON.stringify(body), { status: 503, headers });
  }
  const added = () => json(200, { status: "completed" });
  const add = (fetch: Fetch) => client(fetch).library.add({ game_id: GAME_ID });

  it("is asked again at most twice, after the wait it names", async () => {
    const { fetch, sent } = fakeFetch(busy("0"), busy(null), added());
    await expect(add(fetch)).resolves.toMatchObject({ status: "completed" });
    expect(sent.map((s) => s.method)).toEqual(["POST", "POST", "POST"]);

    const thrice = fakeFetch(busy("0"), busy("0"), busy("0"), added());
    await expect(add(thrice.fetch)).rejects.toMatchObject({ name: "ApiError", status: 503, code: "service_busy" });
    expect(thrice.sent).toHaveLength(3);
  });

  it.each<[string, Response, number]>([
    ["another 503 to a write", busy("0", "maintenance"), 1],
    ["a 429 that names a wait", new Response(JSON.stringify({ error: { code: "service_busy", message: "" } }), { status: 429, headers: { "retry-after": "0" } }), 1],
  ])("is not asked again for %s", async (_label, answer, requests) => {
    const { fetch, sent } = fakeFetch(answer, added());
    await expect(add(fetch)).rejects.toBeInstanceOf(ApiError);
    expect(sent).toHaveLength(requests);
  });

  it("asks a read again when the answer names a wait", async () => {
    const { fetch, sent } = fakeFetch(busy("0", "maintenance"), json(200, { items: [] }));
    await expect(client(fetch).library.list()).resolves.toEqual({ items: [] });
    expect(sent).toHaveLength(2);
  });

  it("waits at most 5 s, and an abort ends the wait", async () => {
    vi.useFakeTimers();
    const capped = fakeFetch(busy("3600"), added());
    const done = add(capped.fetch);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(capped.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(done).resolves.toMatchObject({ status: "completed" });
    expect(capped.sent).toHaveLength(2);

    const controller = new AbortController();
    const aborted = fakeFetch(busy("3"), added());
    const call = client(aborted.fetch).call("POST", "/library", { body: { game_id: GAME_ID }, signal: controller.signal });
    const outcome = call.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(1_000);
    controller.abort(new DOMException("stop", "AbortError"));
    expect(await outcome).toMatchObject({ name: "AbortError" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(aborted.sent).toHaveLength(1);
  });
});

describe("a refused token", () => {
  it.each<[string, Response, string | null, number]>([
    ["a 401 to a request with a token", json(401, { error: { code: "unauthorized", message: "expired" } }), "tok", 1],
    ["a 401 to a request that went without one", json(401, { error: { code: "unauthorized", message: "no" } }), null, 0],
    ["a 403 to a request with a token", json(403, { error: { code: "forbidden", message: "no" } }), "tok", 0],
  ])("%s is told %i time(s), and the request still fails", async (_label, answer, token, told) => {
    const onTokenRefused = vi.fn();
    const { fetch } = fakeFetch(answer);
    const error = await client(fetch, { getToken: async () => token, onTokenRefused }).meta().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(onTokenRefused).toHaveBeenCalledTimes(told);
  });
});

describe("error kinds", () => {
  it("turns an error body into ApiError with its fields", async () => {
    const body = { error: { code: "not_found", message: "No game ember-run.", details: { slug: "ember-run" }, request_id: "req-7" } };
    const { fetch } = fakeFetch(json(404, body));
    const error = await client(fetch).store.game("ember-run").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: "ApiError", status: 404, code: "not_found", message: "No game ember-run.", details: { slug: "ember-run" }, requestId: "req-7" });
  });

  it.each([
    ["a web page", new Response("<html>Bad gateway</html>", { status: 500 }), 500],
    ["JSON without an error body", json(503, { oops: true }), 503],
    ["an empty body", new Response(null, { status: 401 }), 401],
  ])("turns %s into an internal ApiError", async (_label, response, status) => {
    const { fetch } = fakeFetch(response);
    const error = await client(fetch).me.get().catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "ApiError", status, code: "internal", message: `Request failed (${status}).` });
    expect((error as ApiError).details).toBeUndefined();
  });

  it.each<[string, string | null, number | undefined]>([
    ["no header", null, undefined],
    ["seconds", "845", 845],
    ["seconds with spaces", " 60 ", 60],
    ["zero", "0", 0],
    ["a date 90 s ahead", "Tue, 15 Dec 2026 12:01:30 GMT", 90],
    ["a date gone by", "Tue, 15 Dec 2026 11:00:00 GMT", 0],
    ["more than a day", "86401", undefined],
    ["a fraction", "1.5", undefined],
    ["a negative count", "-5", undefined],
    ["words", "soon", undefined],
  ])("reads the wait a refusal asks for: %s", async (_label, header, seconds) => {
    vi.useFakeTimers({ toFake: ["Date"], now: Date.parse("2026-12-15T12:00:00Z") });
    const headers: Record<string, string> = { "content-type": "application/json" };
    if (header !== null) headers["retry-after"] = header;
    const body = { error: { code: "rate_limited", message: "too many wrong passwords" } };
    const { fetch } = fakeFetch(new Response(JSON.stringify(body), { status: 429, headers }));
    const error = await client(fetch).auth.stepUp("guess").catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "ApiError", status: 429, code: "rate_limited" });
    expect((error as ApiError).retryAfterSeconds).toBe(seconds);
  });

  it("turns a transport failure into ApiNetworkError carrying it", async () => {
    const cause = new TypeError("Failed to fetch");
    const { fetch } = fakeFetch(cause);
    const error = await client(fetch).meta().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiNetworkError);
    expect(error).toMatchObject({ name: "ApiNetworkError", message: "Can't reach Velmarix. Your installed games still work.", cause });
  });

  it("names the field and method in ApiContractError", async () => {
    const value = gameDetail();
    delete value.title;
    const { fetch } = fakeFetch(json(200, value));
    const error = await client(fetch).store.game("ember-run").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiContractError);
    expect((error as ApiContractError).path).toBe("GET /games/ember-run");
    expect((error as Error).message).toMatch(/^Response of GET \/games\/ember-run does not match the contract: title: \S/);
  });

  it("uses (root) when the whole answer has the wrong shape", async () => {
    const { fetch } = fakeFetch(json(200, [1, 2]));
    const error = (await client(fetch).meta().catch((e: unknown) => e)) as Error;
    expect(error.message).toMatch(/^Response of GET \/meta does not match the contract: \(root\): /);
  });
});

/** A transport that never answers until its signal fires. */
function hangingFetch(): Fetch {
  return (_url, init) =>
    new Promise((_resolve, reject) => {
      const fail = () => reject(new DOMException("aborted", "AbortError"));
      if (init.signal?.aborted) fail();
      init.signal?.addEventListener("abort", fail);
    });
}

describe("abort and no time limit", () => {
  it("passes the caller's abort on unchanged", async () => {
    const controller = new AbortController();
    const pending = client(hangingFetch()).store.games({}, controller.signal).catch((e: unknown) => e);
    controller.abort();
    const error = (await pending) as Error;
    expect(error.name).toBe("AbortError");
    expect(error).not.toBeInstanceOf(ApiNetworkError);
  });

  it("waits for a slow answer however long it takes", async () => {
    vi.useFakeTimers();
    let answer: (r: Response) => void = () => undefined;
    // Like the web view's fetch, it gives up as soon as its signal fires.
    const fetch: Fetch = (_url, init) =>
      new Promise((resolve, reject) => {
        answer = resolve;
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    const pending = client(fetch).store.games();
    let outcome: unknown = "pending";
    pending.then((v) => (outcome = v), (e: unknown) => (outcome = e));
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(outcome).toBe("pending");
    answer(json(200, { items: [], facets: {}, next_cursor: null, query_id: "late" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome).toMatchObject({ query_id: "late" });
  });
});

