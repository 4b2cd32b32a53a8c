// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { createInstallStore, type InstallStore } from "../../stores/install";
import type { InstallView } from "../../bridge/records";
import { createFakeBridge, type FakeControl } from "../../bridge/testing/fake_bridge";
import { everyState, view } from "../../bridge/testing/install_fixtures";
import { setTransport } from "../../bridge/transport";
import { bundle } from "../../i18n/bundle";
import { ActionFailureProvider } from "../../stores/notices";
import { DownloadsPage } from "./downloads_page";
import { InstalledSection } from "./installed_section";
import { remainingTime } from "./remaining_time";
import { useRenderTarget } from "../../components/testing/render_target";

let control: FakeControl;
let store: InstallStore;

async function mount(installs: InstallView[], report: (failure: unknown) => void = () => undefined) {
  const fake = createFakeBridge({ installs });
  setTransport(fake.transport);
  control = fake.control;
  store = createInstallStore();
  await store.refresh();
  await act(async () =>
    target.root.render(
      <ActionFailureProvider value={report}>
        <DownloadsPage store={store} />
        <InstalledSection store={store} title="Installed on this computer" />
      </ActionFailureProvider>,
    ),
  );
}

const target = useRenderTarget();
// What a vi.waitFor waits for arrives within its default second on an idle
// machine only: this bound ends a test that hangs, not a slow one.
const WAIT = { timeout: 60_000 };

function row(scope: string, title: string): HTMLElement | null {
  const rows = [...target.host.querySelectorAll<HTMLElement>(`${scope} .cl-item`)];
  return rows.find((r) => r.querySelector(".cl-item-title strong")?.textContent === title) ?? null;
}

const buttons = (r: HTMLElement | null) => (r ? [...r.querySelectorAll("button")].map((b) => (b.disabled ? `${b.textContent} (off)` : b.textContent)) : null);

describe("install states", () => {
  // status line, bar (aria value, or "busy" when indeterminate, "paused" when drawn paused), buttons of
  // the downloads page; buttons of the installed-games section (null: no row there).
  it.each<[string, string | null, string | null, string[] | null, string[] | null]>([
    ["Ashen Road", "420 MB of 1.0 GB · 13 MB/s · 46 s left", "42", ["Pause", "Cancel"], null],
    ["Brine Lantern", "Queued", "0", ["Pause", "Cancel"], null],
    ["Cinder Vale", "Paused · 250 MB of 1.0 GB", "25 paused", ["Resume", "Cancel"], null],
    ["Dusk Relay", "Verifying…", "busy", [], null],
    ["Ember Court", "Version 1.4.0 is ready · 86 MB to download", null, ["Update"], ["Play", "Open folder"]],
    ["Frost Ledger", null, null, null, ["Play", "Open folder"]],
    ["Gloam Works", null, null, null, ["Running (off)", "Open folder"]],
    ["Hollow Pike", null, null, null, ["Repair", "Open folder"]],
    ["Ivy Moor", null, null, null, ["Uninstall", "Open folder"]],
  ])("%s", async (title, line, bar, downloadButtons, installedButtons) => {
    await mount(everyState());
    const active = row(".cl-downloads", title);
    expect(active?.querySelector(".cl-item-status")?.textContent ?? null).toBe(line);
    expect(buttons(active)).toEqual(downloadButtons);
    const progress = active?.querySelector<HTMLElement>("[role=progressbar]");
    const barText = progress
      ? progress.classList.contains("is-busy")
        ? "busy"
        : `${progress.getAttribute("aria-valuenow")}${progress.classList.contains("is-paused") ? " paused" : ""}`
      : null;
    expect(barText).toBe(bar);
    if (progress) expect(progress.getAttribute("aria-label")).toBe(`${title}: ${line}`);
    expect(buttons(row(".cl-section", title))).toEqual(installedButtons);
  });

  it("shows a row's stored failure under it", async () => {
    await mount(everyState());
    expect(row(".cl-section", "Hollow Pike")?.querySelector(".vx-notice-error")?.textContent).toBe(
      "A file didn't match its signature. Repair to download it again.",
    );
  });

  // Listed as installed, it would offer Play over files partly gone.
  it("says an uninstall did not finish, and finishes it", async () => {
    await mount(everyState());
    const unfinished = row(".cl-section", "Ivy Moor");
    expect(unfinished?.querySelector(".cl-item-status")?.textContent).toBe(
      "The uninstall did not finish. Some of its files may be gone already.",
    );
    await act(async () => unfinished!.querySelector<HTMLButtonElement>("button")!.click());
    expect(control.calls.filter((c) => c.command === "uninstall")).toHaveLength(1);
    await vi.waitFor(() => expect(row(".cl-section", "Ivy Moor")).toBeNull());
  });

  it.each<[string, Partial<InstallView>, string, boolean?]>([
    ["unknown size", { bytes_total: 0, bytes_per_second: 0 }, "Checking files"],
    ["known size, no speed", { bytes_done: 1_000, bytes_total: 2_000_000, bytes_per_second: 0 }, "1 KB of 2 MB"],
    // The speed measured before the stall is no estimate now.
    ["a stalled transfer", { bytes_done: 61, bytes_total: 1_000_000_000, bytes_per_second: 13_000_000 }, "61 B of 1.0 GB · Waiting for the network…", true],
  ])("a download with %s", async (_name, extra, line, waiting) => {
    await mount([view("Kiln", { status: "downloading", progress: 0, ...(waiting ? { waiting_for_network: true } : {}) }, extra)]);
    expect(row(".cl-downloads", "Kiln")?.querySelector(".cl-item-status")?.textContent).toBe(line);
  });

  it("shows Up to date and no section when nothing is installed, and Up to date with only installed games", async () => {
    await mount([]);
    expect(target.host.querySelector(".cl-downloads .vx-empty")?.textContent).toContain("Up to date");
    expect(target.host.querySelector(".cl-section")).toBeNull();
    act(() => target.root.unmount());
    target.root = createRoot(target.host);
    await mount([view("Frost", { status: "installed", version: "1" })]);
    expect(target.host.querySelector(".cl-downloads .vx-empty")?.textContent).toContain("Up to date");
    expect(target.host.querySelector(".cl-section .cl-item")).not.toBeNull();
  });

  it("lists the same game on two channels as two rows, the second marked Beta", async () => {
    const stable = view("Twin", { status: "installed", version: "1" });
    await mount([stable, { ...stable, channel: "beta" }]);
    const titles = [...target.host.querySelectorAll(".cl-section .cl-item-title")].map((t) => t.textContent);
    expect(titles.sort()).toEqual(["Twin", "TwinBeta"]);
  });
});

describe("actions", () => {
  it("reports a failed action to the shell, after the store refreshed", async () => {
    const report = vi.fn();
    await mount([view("Frost", { status: "installed", version: "1" })], report);
    control.failNext("open_folder", { code: "folder_missing", text: "gone" });
    await act(async () => (target.host.querySelector<HTMLButtonElement>(".cl-section button:nth-child(2)")!.click()));
    await vi.waitFor(() => expect(report).toHaveBeenCalledTimes(1), WAIT);
    expect((report.mock.calls[0]![0] as Error).message).toBe("The folder does not exist.");
    control.failNext("play", { code: "already_running", text: "x" });
    await act(async () => target.host.querySelector<HTMLButtonElement>(".cl-section button")!.click());
    await vi.waitFor(() => expect(report).toHaveBeenCalledTimes(2), WAIT);
    expect((report.mock.calls[1]![0] as Error).message).toBe("This game is already running.");
  });

  it("marks Check for updates busy until the check and the refresh are done, and refreshes only on success", async () => {
    await mount([]);
    // Held until released, so the busy mark is seen however slow the machine.
    control.model.held = ["check_updates"];
    const button = target.host.querySelector<HTMLButtonElement>(".cl-page-head button")!;
    await act(async () => button.click());
    expect(button.getAttribute("aria-busy")).toBe("true");
    act(() => control.release("check_updates"));
    await vi.waitFor(() => expect(button.getAttribute("aria-busy")).toBeNull(), WAIT);
    const refreshes = () => control.calls.filter((c) => c.command === "installs").length;
    expect(refreshes()).toBe(2);
    control.failNext("check_updates", { code: "offline", text: "x" });
    await act(async () => button.click());
    await vi.waitFor(() => expect(button.getAttribute("aria-busy")).toBeNull(), WAIT);
    expect(refreshes()).toBe(2);
  });
});

describe("keyboard focus", () => {
  it("stays on the row's action across Pause and Resume", async () => {
    await mount([view("Ashen Road", { status: "downloading", progress: 0.4 }, { bytes_done: 4, bytes_total: 10 })]);
    const action = () => row(".cl-downloads", "Ashen Road")!.querySelector<HTMLButtonElement>(".cl-actions button")!;
    action().focus();
    expect(action().textContent).toBe("Pause");
    await act(async () => action().click());
    // The back end announces the change; the store refreshes after the action anyway.
    await vi.waitFor(() => expect(action().textContent).toBe("Resume"), WAIT);
    expect(document.activeElement).toBe(action());
    await act(async () => action().click());
    await vi.waitFor(() => expect(action().textContent).toBe("Pause"), WAIT);
    expect(document.activeElement).toBe(action());
  });
});

describe("remaining time", () => {
  const b = bundle("en");
  it.each<[number, string]>([
    [0.2, "1 s"],
    [59.4, "59 s"],
    [59.6, "60 s"],
    [60, "1 min"],
    [90, "2 min"],
    [3_569, "59 min"],
    [3_570, "1 h 0 min"],
    [7_530, "2 h 6 min"],
  ])("%s s reads %s", (seconds, text) => {
    expect(remainingTime(b, seconds)).toBe(text);
  });
});
