// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstallView } from "../../../bridge/records";
import { view } from "../../../bridge/testing/install_fixtures";
import { acquired, requiresPayment, REPORT_RECEIPT, summary } from "../testing/api_fixtures";
import { mountStore, settle, type Handler, type Mounted, type MountOptions } from "../testing/store_host";
import { Acquire } from "./acquire";
import { ActionsMenu } from "./actions_menu";
import { InstallButton } from "./install_button";
import { ReportDialog } from "./report_dialog";
import { fakeModalDialogs } from "../../../components/testing/modal_dialogs";

let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const GAME = summary(1);
const REF = { id: GAME.id, slug: GAME.slug, title: GAME.title };

function installed(state: InstallView["state"], channel: InstallView["channel"] = "stable"): InstallView {
  return view(GAME.title, state, { game_id: GAME.id, slug: GAME.slug, channel });
}

async function mount(screen: React.ReactNode, options: MountOptions = {}) {
  mounted = await mountStore({ name: "library" }, { ...options, screen });
  return mounted;
}

// "(off)": marked unavailable; the install button stays in the Tab order to keep its focus.
const buttons = (root: ParentNode) =>
  [...root.querySelectorAll<HTMLButtonElement>(".st-install button")].map(
    (b) => `${b.textContent}${b.disabled || b.getAttribute("aria-disabled") === "true" ? " (off)" : ""}`,
  );
const press = async (el: HTMLElement) => act(async () => el.click());
const byText = (root: ParentNode, text: string) => [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
const commands = (m: Mounted) => m.control.calls.map((c) => c.command).filter((c) => !["installs", "local_playtime"].includes(c));

describe("install button", () => {
  it.each<[string, InstallView["state"] | null, "stable" | "demo", string[], string | null, string | null]>([
    // state, channel, buttons, the command a press sends, the progress bar
    ["unknown game", null, "stable", ["Install"], "install", null],
    ["unknown demo", null, "demo", ["Try the demo"], "install", null],
    ["queued", { status: "queued" }, "stable", ["Queued (off)"], null, null],
    ["downloading 0.999", { status: "downloading", progress: 0.999 }, "stable", ["Downloading · 99%"], "pause", "100"],
    ["downloading past 1", { status: "downloading", progress: 1.2 }, "stable", ["Downloading · 100%"], "pause", "100"],
    ["paused", { status: "paused", progress: 0.25 }, "stable", ["Paused (off)", "Resume"], null, "25 paused"],
    ["verifying", { status: "verifying" }, "stable", ["Verifying… (off)"], null, "busy"],
    ["installed", { status: "installed", version: "1.0" }, "stable", ["Play"], "play", null],
    ["update available", { status: "update_available", version: "1.1", download_bytes: 86_000_000 }, "stable", ["Update · 86 MB"], "update", null],
    ["running", { status: "running" }, "stable", ["Running (off)"], null, null],
    ["needs repair", { status: "needs_repair" }, "stable", ["Repair"], "repair", null],
  ])("%s", async (_name, state, channel, shown, command, bar) => {
    const m = await mount(<InstallButton game={REF} channel={channel} />, { installs: state ? [installed(state, channel)] : [] });
    expect(buttons(m.container)).toEqual(shown);
    const main = m.container.querySelector<HTMLButtonElement>(".st-install button")!;
    expect(main.getAttribute("aria-label")).toBe(`${shown[0]!.replace(" (off)", "")}, \u2068${GAME.title}\u2069`);
    const progress = m.container.querySelector("[role=progressbar]");
    const barText = progress
      ? progress.classList.contains("is-busy") ? "busy" : `${progress.getAttribute("aria-valuenow")}${progress.classList.contains("is-paused") ? " paused" : ""}`
      : null;
    expect(barText).toBe(bar);
    await press(main);
    await settle();
    expect(commands(m)).toEqual(command ? [command] : []);
  });

  it("pressing while downloading pauses: Paused, disabled, with Resume that resumes", async () => {
    const m = await mount(<InstallButton game={REF} channel="stable" />, { installs: [installed({ status: "downloading", progress: 0.5 })] });
    const downloading = m.container.querySelector<HTMLButtonElement>(".st-install button")!;
    expect(downloading.getAttribute("title")).toBe("Press to pause");
    await press(downloading);
    await settle();
    expect(buttons(m.container)).toEqual(["Paused (off)", "Resume"]);
    // The same element, so that focus stays on it; without the tooltip.
    expect(m.container.querySelector(".st-install button")).toBe(downloading);
    expect(downloading.hasAttribute("title")).toBe(false);
    await press(downloading);
    await settle();
    expect(commands(m)).toEqual(["pause"]);
    await press(byText(m.container, "Resume"));
    await settle();
    expect(commands(m)).toEqual(["pause", "resume"]);
    expect(buttons(m.container)).toEqual(["Queued (off)"]);
  });

  it("shows a failure through its callback, translated, and clears it when the next action starts", async () => {
    const errors: (string | null)[] = [];
    const m = await mount(<InstallButton game={REF} channel="stable" onError={(e) => errors.push(e)} />, {
      installs: [installed({ status: "installed", version: "1" })],
    });
    m.control.failNext("play", { code: "no_space", text: "x", params: { needed_bytes: 5e9, free_bytes: 1.2e9 } });
    await press(m.container.querySelector<HTMLButtonElement>(".st-install button")!);
    await settle();
    expect(errors).toEqual([null, "Not enough disk space. 5.0 GB needed, 1.2 GB free."]);
  });

  it("highlights a finished install and drops the highlight on the next state", async () => {
    const m = await mount(<InstallButton game={REF} channel="stable" />, { installs: [installed({ status: "verifying" })] });
    const setState = async (state: InstallView["state"]) => {
      m.control.model.installs[0]!.state = state;
      await act(async () => m.host.native.refresh());
    };
    await setState({ status: "installed", version: "1" });
    expect(m.container.querySelector(".st-install.is-done")).not.toBeNull();
    await setState({ status: "running" });
    expect(m.container.querySelector(".st-install.is-done")).toBeNull();
    await setState({ status: "installed", version: "1" });
    expect(m.container.querySelector(".st-install.is-done")).toBeNull();
  });
});

describe("actions menu", () => {
  const items = (m: Mounted) =>
    [...m.container.querySelectorAll<HTMLButtonElement>("[role=menuitem]")].map((b) => `${b.textContent}${b.getAttribute("aria-disabled") ? " (off)" : ""}`);

  it.each<[string, InstallView["state"] | null, boolean, string[] | null]>([
    ["not installed, no store page", null, false, null],
    ["not installed, with the store page", null, true, ["View store page"]],
    ["installed", { status: "installed", version: "1" }, true, ["Open folder", "Verify files", "View store page", "Uninstall"]],
    ["running", { status: "running" }, false, ["Open folder", "Verify files (off)", "Uninstall (off)"]],
  ])("%s", async (_name, state, storePage, shown) => {
    const m = await mount(<ActionsMenu game={REF} channel="stable" storePage={storePage} />, { installs: state ? [installed(state)] : [] });
    expect(m.container.querySelector(".vx-menu-button")?.getAttribute("aria-label") ?? null).toBe(shown ? `More actions for \u2068${GAME.title}\u2069` : null);
    expect(shown ? items(m) : null).toEqual(shown);
  });

  it("uninstalls through the dialog, and a failure stays in the dialog", async () => {
    const m = await mount(<ActionsMenu game={REF} channel="stable" />, { installs: [installed({ status: "installed", version: "1" })] });
    fakeModalDialogs();
    await press(byText(m.container, "Uninstall"));
    expect(m.container.querySelector("dialog h2")?.textContent).toBe(`Uninstall ${GAME.title}? Your saves are kept.`);
    m.control.failNext("uninstall", { code: "close_game_first", text: "x" });
    await press(byText(m.container.querySelector("dialog")!, "Uninstall"));
    await settle();
    expect(m.container.querySelector("dialog .vx-notice-error")?.textContent).toBe("Close the game first.");
    await press(byText(m.container.querySelector("dialog")!, "Uninstall"));
    await settle();
    expect(m.container.querySelector("dialog h2")).toBeNull();
    expect(m.control.model.installs).toEqual([]);
  });
});

describe("acquire and purchase", () => {
  function dialogs() {
    HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) { this.open = true; };
    HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) { this.open = false; };
  }

  it("adds a free game without an idempotency key and reports it acquired", async () => {
    const free = summary(4, { price_cents: 0 });
    let acquiredCount = 0;
    const m = await mount(<Acquire game={free} owned={false} onAcquired={() => acquiredCount++} />, {
      table: { "POST /library": { body: acquired(free) } },
    });
    await press(byText(m.container, "Add to library"));
    await settle();
    expect(acquiredCount).toBe(1);
    const sent = m.service.requests.find((r) => r.path === "/library")!;
    expect(sent.body).toEqual({ game_id: free.id });
    expect(sent.headers["idempotency-key"]).toBeUndefined();
  });

  it("buys with one key per opening, reused by a retry, and a new key and checkout.started on reopening", async () => {
    dialogs();
    const answers: Handler[] = [
      { status: 502, body: { error: { code: "payment_failed", message: "Card declined." } } },
      { body: acquired(GAME) },
      { body: requiresPayment("https://pay.velmarix.test/c/1") },
      { body: requiresPayment() },
    ];
    let owned = 0;
    const m = await mount(<Acquire game={GAME} owned={false} onAcquired={() => owned++} />, {
      table: { "POST /library": () => answers.shift() as never },
      env: { env: "production", simulated: ["payment"] },
    });
    const buy = byText(m.container, "Buy · €9.99");
    await press(buy);
    const dialog = () => m.container.querySelector("dialog")!;
    expect(dialog().querySelector("h2")!.textContent).toBe(`Buy ${GAME.title}`);
    expect(dialog().querySelector(".vx-notice-test")!.textContent).toBe("Test mode. No payment is taken.");
    await press(byText(dialog(), "Confirm"));
    await settle();
    expect(dialog().querySelector(".vx-notice-error")!.textContent).toBe("Card declined.");
    await press(byText(dialog(), "Confirm"));
    await settle();
    expect(owned).toBe(1);
    expect(dialog().querySelector("h2")).toBeNull();
    // Reopened twice: each opening has its own key; requires_payment opens the checkout when it has one.
    await press(buy);
    await press(byText(dialog(), "Confirm"));
    await settle();
    await press(buy);
    await press(byText(dialog(), "Confirm"));
    await settle();
    const keys = m.service.requests.filter((r) => r.path === "/library").map((r) => r.headers["idempotency-key"]);
    expect(keys[0]).toBe(keys[1]);
    expect(new Set(keys).size).toBe(3);
    expect(m.control.model.opened).toEqual(["https://pay.velmarix.test/c/1"]);
    expect(owned).toBe(1);
    expect(m.emitted.filter((e) => e.name === "checkout.started")).toEqual(
      Array.from({ length: 3 }, () => ({ name: "checkout.started", props: { price_cents: 999, currency: "EUR" }, gameId: GAME.id })),
    );
  });

  it("offers the demo beside the buy button unless asked for the primary control only", async () => {
    const demo = summary(5, { has_demo: true });
    const m = await mount(<><Acquire game={demo} owned={false} onAcquired={() => {}} /><Acquire game={demo} owned={false} primaryOnly onAcquired={() => {}} /></>);
    expect([...m.container.querySelectorAll(".st-acquire")].map((a) => [...a.querySelectorAll("button")].map((b) => b.textContent))).toEqual([
      ["Buy · €14.99", "Try the demo"],
      ["Buy · €14.99"],
    ]);
  });
});

describe("report dialog", () => {
  it("asks for words, keeps the text after a failure, and thanks after sending", async () => {
    HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) { this.open = true; };
    HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) { this.open = false; };
    let fail = true;
    const m = await mount(<ReportDialog game={REF} open onClose={() => {}} />, {
      table: { "POST /reports": () => (fail ? { status: 429, body: { error: { code: "rate_limited", message: "Slow down" } } } : { body: REPORT_RECEIPT }) },
      env: { env: "local", simulated: [] },
    });
    const area = m.container.querySelector("textarea")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    const write = async (value: string) => act(async () => {
      setter.call(area, value);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await write("   ");
    await press(byText(m.container, "Send report"));
    expect(m.container.querySelector(".vx-field-error")!.textContent).toBe("Describe the problem in a few words.");
    expect(m.service.requests).toEqual([]);
    await write("  It copies another game.  ");
    // Typing takes the complaint away.
    expect(m.container.querySelector(".vx-field-error")).toBeNull();
    const select = m.container.querySelector("select")!;
    await act(async () => {
      select.value = "malware";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await press(byText(m.container, "Send report"));
    await settle();
    expect(m.container.querySelector(".vx-notice-error")!.textContent).toBe("Too many attempts. Wait a minute and try again.");
    expect(area.value).toBe("  It copies another game.  ");
    fail = false;
    await press(byText(m.container, "Send report"));
    await settle();
    expect(m.service.requests.at(-1)!.body).toEqual({ game_id: GAME.id, reason: "malware", text: "It copies another game." });
    expect(m.container.querySelector("dialog h2")!.textContent).toBe("Report this game");
    expect([...m.container.querySelectorAll("dialog p")].map((p) => p.textContent)).toEqual([
      "Report received. Thank you.",
      "Reports are recorded. Their review is not part of this local version.",
    ]);
  });
});
