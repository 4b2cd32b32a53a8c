import { describe, expect, it, vi } from "vitest";
import { ACTION_ANSWER_WAIT_MS, createInstallStore, NOT_INSTALLED } from "./install";
import type { InstallView } from "../bridge/records";
import { LocalizedError } from "../bridge/ui_error";

const GAME = "11111111-1111-4111-8111-111111111111";
const OTHER = "22222222-2222-4222-8222-222222222222";

function view(gameId: string, channel: InstallView["channel"], state: InstallView["state"], extra: Partial<InstallView> = {}): InstallView {
  return {
    game_id: gameId,
    slug: "slug",
    title: "Title",
    channel,
    dir: "/games/slug",
    state,
    version: null,
    build_id: null,
    bytes_done: 0,
    bytes_total: 0,
    bytes_per_second: 0,
    error: null,
    ...extra,
  };
}

// A back end whose answers the test sets; answers are deep copies, as JSON
// crossing the bridge would be.
function backend() {
  const model = { installs: [] as InstallView[], playtime: {} as Record<string, number>, fail: {} as Record<string, unknown> };
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const invoke = async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push([command, args]);
    if (command in model.fail) throw model.fail[command];
    if (command === "installs") return structuredClone(model.installs) as T;
    if (command === "local_playtime") return structuredClone(model.playtime) as T;
    return null as T;
  };
  return { model, calls, invoke };
}

describe("install store refresh", () => {
  it("keeps identities and calls no listener when nothing changed", async () => {
    const { model, invoke } = backend();
    model.installs = [view(GAME, "stable", { status: "installed", version: "1.0" }), view(OTHER, "stable", { status: "queued" })];
    const store = createInstallStore(invoke);
    await store.refresh();
    const listener = vi.fn();
    store.subscribe(listener);
    const state = store.getInstallState(GAME, "stable");
    const list = store.list();
    await store.refresh();
    expect(listener).not.toHaveBeenCalled();
    expect(store.getInstallState(GAME, "stable")).toBe(state);
    expect(store.list()).toBe(list);
  });

  it("keeps an unchanged state's identity while another game progresses", async () => {
    const { model, invoke } = backend();
    model.installs = [view(GAME, "stable", { status: "installed", version: "1.0" }), view(OTHER, "stable", { status: "downloading", progress: 0.1 })];
    const store = createInstallStore(invoke);
    await store.refresh();
    const still = store.getInstallState(GAME, "stable");
    const listener = vi.fn();
    store.subscribe(listener);
    model.installs[1] = view(OTHER, "stable", { status: "downloading", progress: 0.5 }, { bytes_done: 50 });
    await store.refresh();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getInstallState(GAME, "stable")).toBe(still);
    expect(store.getInstallState(OTHER, "stable")).toEqual({ status: "downloading", progress: 0.5 });
  });

  it("calls listeners once when a game left the list, which then reads not_installed", async () => {
    const { model, invoke } = backend();
    model.installs = [view(GAME, "stable", { status: "installed", version: "1" }), view(OTHER, "beta", { status: "queued" })];
    const store = createInstallStore(invoke);
    await store.refresh();
    const listener = vi.fn();
    store.subscribe(listener);
    model.installs = [model.installs[1]!];
    await store.refresh();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getInstallState(GAME, "stable")).toBe(NOT_INSTALLED);
    expect(store.getInstallState("unknown", "stable")).toBe(NOT_INSTALLED);
  });

  it("keys a game on two channels separately", async () => {
    const { model, invoke } = backend();
    model.installs = [view(GAME, "stable", { status: "installed", version: "1" }), view(GAME, "beta", { status: "paused", progress: 0.3 })];
    const store = createInstallStore(invoke);
    await store.refresh();
    expect(store.getInstallState(GAME, "stable")).toEqual({ status: "installed", version: "1" });
    expect(store.getInstallState(GAME, "beta")).toEqual({ status: "paused", progress: 0.3 });
    expect(store.getInstallState(GAME, "demo")).toBe(NOT_INSTALLED);
  });

  it("notices a playtime change alone", async () => {
    const { model, invoke } = backend();
    const store = createInstallStore(invoke);
    await store.refresh();
    const listener = vi.fn();
    store.subscribe(listener);
    model.playtime = { [GAME]: 125 };
    await store.refresh();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.localPlaytimeSeconds(GAME)).toBe(125);
    expect(store.localPlaytimeSeconds(OTHER)).toBe(0);
  });

  it("keeps its content when a refresh fails", async () => {
    const { model, invoke } = backend();
    model.installs = [view(GAME, "stable", { status: "queued" })];
    const store = createInstallStore(invoke);
    await store.refresh();
    model.fail.local_playtime = { code: "other", text: "nope" };
    await expect(store.refresh()).rejects.toEqual({ code: "other", text: "nope" });
    expect(store.getInstallState(GAME, "stable")).toEqual({ status: "queued" });
  });

  it("never lets an older refresh's late answer overwrite a newer one", async () => {
    const answers: Array<(v: unknown) => void> = [];
    const invoke = <T,>(command: string, _args?: unknown): Promise<T> =>
      new Promise<T>((resolve) => {
        answers.push((v) => resolve((command === "installs" ? v : {}) as T));
      });
    const store = createInstallStore(invoke);
    const older = store.refresh();
    const newer = store.refresh();
    // The newer refresh answers first with the game downloading...
    answers[2]!([view(GAME, "stable", { status: "downloading", progress: 0.9 })]);
    answers[3]!({});
    await newer;
    // ...then the older one arrives with the earlier state.
    answers[0]!([view(GAME, "stable", { status: "queued" })]);
    answers[1]!({});
    await older;
    expect(store.getInstallState(GAME, "stable")).toEqual({ status: "downloading", progress: 0.9 });
  });
});

describe("install actions", () => {
  it.each([
    ["pause", (s: ReturnType<typeof createInstallStore>) => s.pause(GAME, "beta"), "pause", { gameId: GAME, channel: "beta" }],
    ["resume", (s: ReturnType<typeof createInstallStore>) => s.resume(GAME, "stable"), "resume", { gameId: GAME, channel: "stable" }],
    ["cancel", (s: ReturnType<typeof createInstallStore>) => s.cancel(GAME, "stable"), "cancel", { gameId: GAME, channel: "stable" }],
    ["update", (s: ReturnType<typeof createInstallStore>) => s.update({ id: GAME }, "demo"), "update", { gameId: GAME, channel: "demo" }],
    ["repair", (s: ReturnType<typeof createInstallStore>) => s.repair({ id: GAME }, "stable"), "repair", { gameId: GAME, channel: "stable" }],
    ["verify", (s: ReturnType<typeof createInstallStore>) => s.verify({ id: GAME }, "stable"), "verify", { gameId: GAME, channel: "stable" }],
    ["play", (s: ReturnType<typeof createInstallStore>) => s.play({ id: GAME }, "stable"), "play", { gameId: GAME, channel: "stable" }],
    ["uninstall", (s: ReturnType<typeof createInstallStore>) => s.uninstall({ id: GAME }, "stable"), "uninstall", { gameId: GAME, channel: "stable" }],
    [
      "install",
      (s: ReturnType<typeof createInstallStore>) => s.install({ id: GAME, slug: "ash", title: "Ash" }, "stable"),
      "install",
      { game: { id: GAME, slug: "ash", title: "Ash" }, channel: "stable" },
    ],
  ])("%s sends its arguments, then refreshes", async (_n, run, command, args) => {
    const { calls, invoke } = backend();
    await run(createInstallStore(invoke));
    expect(calls.map((c) => c[0])).toEqual([command, "installs", "local_playtime"]);
    expect(calls[0]![1]).toEqual(args);
  });

  it("refreshes before a failure reaches the caller, translated", async () => {
    const { model, calls, invoke } = backend();
    const store = createInstallStore(invoke);
    model.fail.play = { code: "close_game_first", text: "close it" };
    model.installs = [view(GAME, "stable", { status: "running" })];
    const seen = store.play({ id: GAME }, "stable").catch((e: unknown) => e);
    const failure = await seen;
    expect(failure).toBeInstanceOf(LocalizedError);
    expect((failure as Error).message).toBe("Close the game first.");
    expect(calls.map((c) => c[0])).toEqual(["play", "installs", "local_playtime"]);
    expect(store.getInstallState(GAME, "stable")).toEqual({ status: "running" });
  });

  it("passes a shell refusal on unchanged", async () => {
    const { model, invoke } = backend();
    const refusal = new Error("Command play not allowed by ACL");
    model.fail.play = refusal;
    await expect(createInstallStore(invoke).play({ id: GAME }, "stable")).rejects.toBe(refusal);
  });

  it("openFolder does not refresh, and throws translated", async () => {
    const { model, calls, invoke } = backend();
    model.fail.open_folder = { code: "folder_missing", text: "gone" };
    await expect(createInstallStore(invoke).openFolder(GAME, "stable")).rejects.toThrow("The folder does not exist.");
    expect(calls.map((c) => c[0])).toEqual(["open_folder"]);
  });
});

describe("notices of failed actions", () => {
  const refused = { code: "other", text: "The game could not be started: Permission denied", params: { detail: "Permission denied", reason: "start_failed" } };

  // A back end whose play answers when the test says, failing with `refused`.
  function heldPlay() {
    const { model, invoke } = backend();
    let answer: (failure: unknown) => void = () => undefined;
    const held = async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
      if (command !== "play") return invoke<T>(command, args);
      return new Promise<T>((_resolve, reject) => (answer = reject));
    };
    return { model, store: createInstallStore(held), fail: () => answer(structuredClone(refused)) };
  }

  it("takes the notice that comes before its action's answer, once", async () => {
    const { store, fail } = heldPlay();
    const played = store.play({ id: GAME }, "stable").catch(() => undefined);
    const first = store.answersNotice(structuredClone(refused));
    const second = store.answersNotice(structuredClone(refused));
    fail();
    await played;
    // One answer takes one notice: a second failure that says the same is not the action's.
    expect([await first, await second].sort()).toEqual([false, true]);
  });

  it("takes the notice that comes after its action's answer, for a while", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const { store, fail } = heldPlay();
      const played = store.play({ id: GAME }, "stable").catch(() => undefined);
      fail();
      await played;
      expect(await store.answersNotice(structuredClone(refused))).toBe(true);
      const again = store.play({ id: GAME }, "stable").catch(() => undefined);
      fail();
      await again;
      vi.setSystemTime(Date.now() + 5_001);
      expect(await store.answersNotice(structuredClone(refused))).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["another failure", { code: "download_interrupted", text: "Download interrupted." }],
    ["the same code with other params", { ...refused, params: { detail: "No such file or directory", reason: "start_failed" } }],
  ])("leaves %s to the notices", async (_name, other) => {
    const { store, fail } = heldPlay();
    const played = store.play({ id: GAME }, "stable").catch(() => undefined);
    const notice = store.answersNotice(other);
    fail();
    await played;
    expect(await notice).toBe(false);
  });

  it("leaves a notice without any action at once", async () => {
    const { invoke } = backend();
    expect(await createInstallStore(invoke).answersNotice(refused)).toBe(false);
  });

  it("stops waiting for an action that does not answer", async () => {
    vi.useFakeTimers();
    try {
      const { store } = heldPlay();
      void store.play({ id: GAME }, "stable").catch(() => undefined);
      const notice = store.answersNotice(refused);
      await vi.advanceTimersByTimeAsync(ACTION_ANSWER_WAIT_MS);
      expect(await notice).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
