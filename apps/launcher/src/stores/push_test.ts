import { afterEach, describe, expect, it } from "vitest";
import { createFakeBridge, signedInUser, type FakeControl } from "../bridge/testing/fake_bridge";
import { EVENT_EXAMPLES } from "../bridge/testing/fixtures";
import { signedIn } from "../bridge/testing/install_fixtures";
import { setTransport } from "../bridge/transport";
import { createPushStore, isLocalFailure, type PushFields, type PushStore } from "./push";

const A = "11111111-1111-4111-8111-111111111111";
const B = "22222222-2222-4222-8222-222222222222";
const example = EVENT_EXAMPLES["workshop-push"].payloads as Record<string, { game_id: string } & Record<string, unknown>>;
const event = (name: string, gameId = A) => ({ ...example[name]!, game_id: gameId });
const FIELDS: PushFields = { folder_token: "tok", slug: "ash-road", channel: "stable", version: "1.0.0", exe: "AshRoad.exe", charter_version: "3" };

const settle = async (ms = 0) => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  if (ms) await new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function setup(model: Parameters<typeof createFakeBridge>[0] = {}): { control: FakeControl; store: PushStore; seen: string[] } {
  const { transport, control } = createFakeBridge({ session: signedIn({ user: signedInUser() }), pickedToken: "tok", ...model });
  setTransport(transport);
  const store = createPushStore();
  const seen: string[] = [];
  store.subscribe(() => seen.push(store.current().state));
  return { control, store, seen };
}

afterEach(() => setTransport(null));

describe("push store", () => {
  it("takes progress that arrives before the start is answered", async () => {
    const { control, store } = setup({ held: ["workshop_push"] });
    await settle();
    const started = store.start(A, FIELDS);
    expect(store.current()).toEqual({ state: "running", gameId: A, progress: null });
    control.emit("workshop-push", event("running"));
    expect(store.current()).toMatchObject({ state: "running", gameId: A, progress: { phase: "uploading", bytes_done: 50 } });
    control.release("workshop_push");
    await started;
    expect(store.current().state).toBe("running");
    const request = control.calls.find((c) => c.command === "workshop_push")!.args.request;
    expect(request).toEqual({ ...FIELDS, game_id: A });
  });

  it("drops the progress of another game, and lets any end replace the state", async () => {
    const { control, store } = setup();
    await settle();
    control.emit("workshop-push", event("running", A));
    control.emit("workshop-push", event("running", B));
    expect(store.current()).toMatchObject({ gameId: A });
    control.emit("workshop-push", event("failed", B));
    expect(store.current()).toMatchObject({ state: "failed", gameId: B, error: { code: "publish_closed" } });
    control.emit("workshop-push", event("running", A));
    expect(store.current().state).toBe("failed");
    control.emit("workshop-push", { state: "running", game_id: A });
    expect(store.current().state).toBe("failed");
  });

  it("finds a publication that ran before the page was loaded", async () => {
    const { control, store } = setup({ pushRunning: B });
    await settle();
    expect(store.current()).toEqual({ state: "running", gameId: B, progress: null });
    expect(control.listenerCount("workshop-push")).toBe(1);
    // A second subscription neither listens again nor asks again.
    store.subscribe(() => undefined);
    await settle();
    expect(control.listenerCount("workshop-push")).toBe(1);
    expect(control.calls.filter((c) => c.command === "workshop_push_running")).toHaveLength(1);
  });

  it("a refused start restores the state before it and passes the UiError on", async () => {
    const { control, store } = setup();
    await settle();
    control.emit("workshop-push", event("cancelled"));
    control.failNext("workshop_push", { code: "pick_folder_again", text: "Choose the build folder again." });
    await expect(store.start(A, FIELDS)).rejects.toEqual({ code: "pick_folder_again", text: "Choose the build folder again." });
    expect(store.current()).toEqual({ state: "cancelled", gameId: A });
    control.failNext("workshop_push", new TypeError("transport broke"));
    const refusal = await store.start(A, FIELDS).catch((e: unknown) => e);
    expect(refusal).toMatchObject({ code: "other", text: "transport broke" });
    expect(isLocalFailure(refusal as never)).toBe(true);
  });

  it("ignores a start while one runs, cancels through the back end, and resets only what ended", async () => {
    const { control, store, seen } = setup();
    await settle();
    await store.start(A, FIELDS);
    await store.start(B, FIELDS);
    expect(control.calls.filter((c) => c.command === "workshop_push")).toHaveLength(1);
    store.reset();
    expect(store.current().state).toBe("running");
    store.cancel();
    await settle(30);
    expect(store.current()).toEqual({ state: "cancelled", gameId: A });
    store.reset();
    expect(store.current().state).toBe("idle");
    expect(seen[0]).toBe("running");
    expect(seen.slice(-2)).toEqual(["cancelled", "idle"]);
  });

  it("follows a whole publication to its result", async () => {
    const { store } = setup();
    await settle();
    await store.start(A, FIELDS);
    await settle(80);
    expect(store.current()).toMatchObject({ state: "done", gameId: A, result: { version: "1.0.0", promoted: true } });
  });
});
