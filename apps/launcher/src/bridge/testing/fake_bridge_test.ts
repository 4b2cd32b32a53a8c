import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, invokeUntyped, subscribe } from "../bridge";
import { app, COMMANDS, EVENTS } from "../commands";
import type { PickedFolder, RestartOutcome, UpdateSnapshot } from "../records";
import { createInstallStore } from "../../stores/install";
import { setTransport } from "../transport";
import { createFakeBridge, signedInUser } from "./fake_bridge";
import { COMMAND_EXAMPLES, fixtureProblems, pickedFolderText, restartOutcomeText, snapshotText } from "./fixtures";

const GAME = { id: "11111111-1111-4111-8111-111111111111", slug: "ash-road", title: "Ash Road" };

function install(initial = {}) {
  const fake = createFakeBridge(initial);
  setTransport(fake.transport);
  return fake.control;
}

afterEach(() => setTransport(null));

describe("bridge over the fake back end", () => {
  it("knows the command surface by name", () => {
    expect([...COMMANDS].sort()).toEqual([
      "access_token", "app_info", "cancel", "check_updates", "choose_library_folder", "client_update_check",
      "client_update_restart", "client_update_state", "dev_sign_in", "install", "installs", "local_playtime",
      "open_external", "open_folder", "pause", "play", "repair", "resume", "session", "set_consent",
      "set_interface_locale", "sign_in", "sign_in_cancel", "sign_out", "take_pending_link", "track", "uninstall",
      "update", "verify", "workshop_pick_folder", "workshop_push", "workshop_push_cancel", "workshop_push_running",
    ]);
    expect([...EVENTS].sort()).toEqual([
      "client-update", "deep-link", "installs-changed", "notice", "session-changed", "sign-in-browser-failed", "workshop-push",
    ]);
  });

  it("sends an empty record when no arguments are given", async () => {
    const control = install();
    await invoke("app_info");
    expect(control.calls[0]).toEqual({ command: "app_info", args: {} });
  });

  it("subscribes, delivers payloads and unsubscribes", async () => {
    const control = install();
    const seen: unknown[] = [];
    const off = await subscribe("notice", (e) => seen.push(e.payload));
    expect(control.listenerCount("notice")).toBe(1);
    control.emit("notice", { level: "info", message: { code: "x", text: "y" } });
    expect(seen).toEqual([{ level: "info", message: { code: "x", text: "y" } }]);
    off();
    off();
    await Promise.resolve();
    expect(control.listenerCount("notice")).toBe(0);
    control.emit("notice", {});
    expect(seen).toHaveLength(1);
  });

  it("passes a shell refusal of an unknown command on unchanged", async () => {
    install();
    await expect(invokeUntyped("no_such_command")).rejects.toBe("Command no_such_command not found");
  });

  it("track and set_interface_locale never fail towards their callers", async () => {
    const control = install();
    await expect(app.track("not.an.event", null, {})).resolves.toBeNull();
    control.failNext("set_interface_locale", { code: "other", text: "boom" });
    await expect(app.setInterfaceLocale("fr")).resolves.toBeNull();
    setTransport(null);
    await expect(app.track("game.viewed", null, {})).resolves.toBeNull();
  });

  it("runs an install through the store: refused signed out, queued signed in", async () => {
    const control = install();
    const store = createInstallStore();
    await expect(store.install(GAME, "stable")).rejects.toThrow("Sign in to install games.");
    control.model.session = { ...control.model.session, signed_in: true, user: signedInUser() };
    const listener = vi.fn();
    store.subscribe(listener);
    await store.install(GAME, "stable");
    expect(store.getInstallState(GAME.id, "stable")).toEqual({ status: "queued" });
    expect(listener).toHaveBeenCalledTimes(1);
    await expect(store.play({ id: GAME.id }, "stable")).rejects.toThrow("This game is not ready to play.");
  });
});

describe("fake control", () => {
  it("announces a game link and keeps it pending until taken once", async () => {
    const control = install();
    const slugs: unknown[] = [];
    await subscribe("deep-link", (e) => slugs.push(e.payload.slug));
    control.deepLink("ash-road");
    expect(slugs).toEqual(["ash-road"]);
    await expect(app.takePendingLink()).resolves.toBe("ash-road");
    await expect(app.takePendingLink()).resolves.toBeNull();
  });
});

describe("shared examples of the back end's answers", () => {
  it("match the page's records", () => {
    expect(fixtureProblems()).toEqual([]);
  });

  // The fake writes these texts itself; its key order must be the back end's, byte for byte.
  it.each([
    ["client_update_state", (t: string) => snapshotText(JSON.parse(t) as UpdateSnapshot)],
    ["client_update_check", (t: string) => snapshotText(JSON.parse(t) as UpdateSnapshot)],
    ["client_update_restart", (t: string) => restartOutcomeText(JSON.parse(t) as RestartOutcome)],
    ["workshop_pick_folder", (t: string) => pickedFolderText(JSON.parse(t) as PickedFolder)],
  ] as const)("%s: the fake writes the examples' text", (command, write) => {
    const texts = Object.values(COMMAND_EXAMPLES[command].answers).filter((a): a is string => typeof a === "string");
    expect(texts.length).toBeGreaterThan(0);
    for (const text of texts) expect(write(text)).toBe(text);
  });

  it("the self-update commands answer JSON text; the fake refuses to answer out of form", async () => {
    const control = install();
    await expect(invoke("client_update_state")).resolves.toBe(COMMAND_EXAMPLES.client_update_state.answers.up_to_date);
    control.model.update = { status: { status: "idle" } } as unknown as UpdateSnapshot;
    await expect(invoke("client_update_check")).rejects.toThrow(/breaks its form/);
  });
});
