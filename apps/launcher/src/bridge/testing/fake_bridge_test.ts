import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, invokeUntyped, subscribe } from "../bridge";
import { app, COMMANDS } from "../commands";
import { createInstallStore } from "../../stores/install";
import { setTransport } from "../transport";
import { createFakeBridge, signedInUser } from "./fake_bridge";

const GAME = { id: "11111111-1111-4111-8111-111111111111", slug: "ash-road", title: "Ash Road" };

function install(initial = {}) {
  const fake = createFakeBridge(initial);
  setTransport(fake.transport);
  return fake.control;
}

afterEach(() => setTransport(null));

describe("bridge over the fake back end", () => {
  it("serves all thirty-three commands", () => {
    expect(COMMANDS).toHaveLength(33);
    expect(new Set(COMMANDS).size).toBe(33);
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
