// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { failure, mountConsole, settleConsole, type MountedConsole, type ServiceHandler } from "../../navigation/testing/console_test_host";
import type { PickedFolder } from "../../bridge/records";
import { createFakeBridge, signedInUser, type FakeControl } from "../../bridge/testing/fake_bridge";
import { signedIn } from "../../bridge/testing/install_fixtures";
import { setTransport } from "../../bridge/transport";
import { createPushStore, type PushStore } from "../../stores/push";
import { CHARTER, GAME_ID, member, OTHER_GAME_ID, publishAccess, STUDIO_ID, workshopGame } from "./testing/fixtures";
import { BuildUploadPanel } from "./upload_panel";

let mounted: MountedConsole | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  setTransport(null);
});

const ACCESS = `/studios/${STUDIO_ID}/publish-access`;
const PUBLISH = "/publish/games/ember-run";
const OPEN: Record<string, ServiceHandler> = {
  [`GET ${ACCESS}`]: { body: publishAccess("approved") },
  [`GET ${PUBLISH}`]: { body: { id: GAME_ID, slug: "ember-run", title: "Ember Run", status: "draft", studio_id: STUDIO_ID } },
  "GET /charter/current": { body: CHARTER },
};

function folder(extra: Partial<PickedFolder> = {}): PickedFolder {
  return { token: "tok-1", path: "/builds/ember", name: "ember", files: 3, bytes: 4096, exes: ["Ember.exe", "Tools.exe"], exes_truncated: false, ...extra };
}

async function open(options: {
  role?: string; table?: Record<string, ServiceHandler>; model?: Parameters<typeof createFakeBridge>[0]; signed?: boolean;
  store?: PushStore; bridge?: ReturnType<typeof createFakeBridge>;
} = {}) {
  const bridge = options.bridge ?? createFakeBridge({ session: signedIn({ user: signedInUser() }), ...options.model });
  const { transport, control } = bridge;
  setTransport(transport);
  const store = options.store ?? createPushStore();
  const changes = vi.fn();
  const game = workshopGame({ checklist: { build: false, page: false, recipe: false, charter: options.signed ?? true } });
  const role = (options.role ?? "owner") as "owner";
  mounted = await mountConsole(
    { name: "workshop.game", id: GAME_ID, tab: "builds" },
    () => <BuildUploadPanel game={game} role={role} onChange={changes} store={store} />,
    { user: member(options.role ?? "owner"), table: { ...OPEN, ...options.table } },
  );
  await settleConsole();
  return { control, store, changes, m: mounted, bridge };
}

const text = () => mounted!.container.textContent ?? "";
const upload = () => mounted!.container.querySelector<HTMLButtonElement>("button[type=submit]");
const paths = () => mounted!.requests.map((r) => `${r.method} ${r.path}`);
const button = (label: string) => [...mounted!.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);

async function pick(control: FakeControl, next: PickedFolder | null) {
  control.model.nextPick = next;
  await act(async () => mounted!.container.querySelector<HTMLButtonElement>(".ws-folder button")!.click());
  await settleConsole();
}

async function typeVersion(value: string) {
  const input = mounted!.container.querySelector<HTMLInputElement>(`#ws-version-${GAME_ID}`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// Lets timers and answers run until the check holds; the bound ends only a
// test that hangs, however slowly a busy machine runs them.
async function until(check: () => boolean) {
  for (let waited = 0; !check() && waited < 60_000; waited += 10) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
  }
}

async function emit(control: FakeControl, payload: unknown) {
  await act(async () => control.emit("workshop-push", payload));
  await settleConsole();
}

const running = (gameId: string, phase: string, progress = {}) => ({
  state: "running", game_id: gameId, progress: { phase, bytes_done: 50, bytes_total: 100, chunks_done: 1, chunks_total: 2, ...progress },
});

describe("access check", () => {
  it("a marketing member sees the role notice and nothing is asked of the service", async () => {
    await open({ role: "marketing" });
    expect(text()).toContain("Your role in this studio does not allow publishing builds. Ask the studio owner.");
    expect(paths()).toEqual([]);
    expect(upload()).toBeNull();
  });

  it("a studio that may not publish shows its access panel without asking about the game", async () => {
    await open({ table: { [`GET ${ACCESS}`]: { body: publishAccess("rejected", { reason: "Page is empty." }) } } });
    expect(text()).toContain("Your request was declined. Complete your studio page, then ask again.");
    expect(text()).toContain("Reason: Page is empty.");
    expect(paths()).not.toContain(`GET ${PUBLISH}`);
    expect(upload()).toBeNull();
  });

  it.each<[string, ServiceHandler, string]>([
    // The closed view: the studio's access panel, whose own read fails here too.
    ["a closed code", failure(403, "publish_access_required"), "Publishing games"],
    ["forbidden", failure(403, "forbidden"), "Your role in this studio does not allow publishing builds."],
    ["anything else", failure(500, "internal"), "Try again"],
  ])("the publishing check answering %s", async (_name, answer, shown) => {
    await open({ table: { [`GET ${ACCESS}`]: failure(500, "internal"), [`GET ${PUBLISH}`]: answer } });
    // An unread access leaves the decision to the publishing check.
    expect(text()).toContain(shown);
    expect(upload()).toBeNull();
  });
});

describe("the form", () => {
  it("a folder without executables shows the no-program error and no other input", async () => {
    const { control } = await open();
    await pick(control, folder({ exes: [] }));
    expect(text()).toContain("This folder has no executable file. Choose the folder of a Linux build.");
    expect(mounted!.container.querySelector(`#ws-version-${GAME_ID}`)).toBeNull();
    expect(upload()).toBeNull();
  });

  it("keeps the chosen executable when the new folder lists it, and warns of a large folder", async () => {
    const { control } = await open();
    await pick(control, folder());
    const exe = mounted!.container.querySelector<HTMLSelectElement>(`#ws-exe-${GAME_ID}`)!;
    expect(exe.value).toBe("Ember.exe");
    await act(async () => {
      exe.value = "Tools.exe";
      exe.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await pick(control, folder({ exes: ["Other.exe", "Tools.exe"], files: 60_000, exes_truncated: true }));
    expect(mounted!.container.querySelector<HTMLSelectElement>(`#ws-exe-${GAME_ID}`)!.value).toBe("Tools.exe");
    expect(text()).toContain("This folder is large (4 KB, 60,000 files).");
    expect(text()).toContain("The file players launch. Only the first executables of this folder are listed.");
    await pick(control, folder({ exes: ["Other.exe"] }));
    expect(mounted!.container.querySelector<HTMLSelectElement>(`#ws-exe-${GAME_ID}`)!.value).toBe("Other.exe");
    // A closed dialog changes nothing.
    await pick(control, null);
    expect(text()).toContain("/builds/ember");
  });

  it("offers Upload only with a version of 1 to 64 characters and a signed or ticked charter", async () => {
    const { control } = await open({ signed: false });
    await pick(control, folder());
    expect(mounted!.container.querySelector<HTMLInputElement>(`#ws-version-${GAME_ID}`)!.maxLength).toBe(64);
    await typeVersion("   ");
    expect(upload()!.disabled).toBe(true);
    await typeVersion("1.0.0");
    expect(upload()!.disabled).toBe(true);
    const boxes = [...mounted!.container.querySelectorAll<HTMLInputElement>(".ws-commitments input")];
    expect(boxes).toHaveLength(7);
    for (const box of boxes) await act(async () => box.click());
    expect(upload()!.disabled).toBe(false);
  });

  it("names each charter box by its commitment's number and describes it by the commitment", async () => {
    const { control } = await open({ signed: false });
    await pick(control, folder());
    const boxes = [...mounted!.container.querySelectorAll<HTMLInputElement>(".ws-commitments input")];
    expect(boxes.map((box) => box.closest("label")!.textContent)).toEqual(
      CHARTER.commitments.map((_, i) => `I confirm (Commitment ${i + 1})`),
    );
    const described = boxes.map((box) => mounted!.container.ownerDocument.getElementById(box.getAttribute("aria-describedby")!));
    expect(described.map((p) => p?.textContent)).toEqual(CHARTER.commitments);
  });

  it("keeps the picked folder and the typed version when the tab is left and opened again, until the upload starts", async () => {
    const first = await open();
    await pick(first.control, folder());
    await typeVersion("2.1.0");
    await act(async () => {
      mounted!.container.querySelector<HTMLSelectElement>(`#ws-exe-${GAME_ID}`)!.value = "Tools.exe";
      mounted!.container.querySelector<HTMLSelectElement>(`#ws-exe-${GAME_ID}`)!.dispatchEvent(new Event("change", { bubbles: true }));
    });
    mounted!.unmount();

    // The same page: the back end still knows the folder it was given.
    const again = await open({ store: first.store, bridge: first.bridge });
    expect(text()).toContain("/builds/ember");
    expect(mounted!.container.querySelector<HTMLInputElement>(`#ws-version-${GAME_ID}`)!.value).toBe("2.1.0");
    expect(mounted!.container.querySelector<HTMLSelectElement>(`#ws-exe-${GAME_ID}`)!.value).toBe("Tools.exe");
    await act(async () => upload()!.click());
    await until(() => again.control.calls.some((c) => c.command === "workshop_push"));
    mounted!.unmount();

    expect(first.store.draft(GAME_ID)).toBeUndefined();
    await open({ store: first.store, bridge: first.bridge });
    expect(text()).not.toContain("/builds/ember");
  });

  it("a refusal to start shows its text and forgets a folder the back end no longer knows", async () => {
    const { control, store } = await open();
    await pick(control, folder());
    await typeVersion("1.0.0");
    control.model.pickedToken = "another";
    await act(async () => upload()!.click());
    await settleConsole();
    expect(text()).toContain("Choose the build folder again.");
    expect(text()).not.toContain("/builds/ember");
    expect(store.current().state).toBe("idle");
  });

  it("signs the charter first, then starts with the form's values", async () => {
    // The start stays unanswered, so no end of the publication calls back too.
    const { control, changes } = await open({
      signed: false,
      table: { [`POST /workshop/games/${GAME_ID}/charter`]: { status: 204 } },
      model: { held: ["workshop_push"] },
    });
    await pick(control, folder());
    await typeVersion("  2.0.0 ");
    for (const box of mounted!.container.querySelectorAll<HTMLInputElement>(".ws-commitments input")) await act(async () => box.click());
    await act(async () => upload()!.click());
    await until(() => control.calls.some((c) => c.command === "workshop_push"));
    expect(paths()).toContain(`POST /workshop/games/${GAME_ID}/charter`);
    expect(changes).toHaveBeenCalledTimes(1);
    expect(control.calls.find((c) => c.command === "workshop_push")!.args.request).toEqual({
      folder_token: "tok-1", slug: "ember-run", channel: "stable", version: "2.0.0", exe: "Ember.exe", charter_version: "3", game_id: GAME_ID,
    });
  });
});

describe("following the publication", () => {
  it("another game's upload keeps Upload disabled until it ends", async () => {
    const { control } = await open();
    await pick(control, folder());
    await typeVersion("1.0.0");
    await emit(control, running(OTHER_GAME_ID, "uploading"));
    expect(text()).toContain("An upload is already in progress.");
    expect(upload()!.disabled).toBe(true);
    expect(button("Change…")!.disabled).toBe(false);
    await emit(control, { state: "cancelled", game_id: OTHER_GAME_ID });
    expect(text()).not.toContain("An upload is already in progress.");
    expect(upload()!.disabled).toBe(false);
  });

  it("after a reload, shows the found publication as checking until progress arrives", async () => {
    const { control } = await open({ model: { pushRunning: GAME_ID } });
    expect(mounted!.container.querySelector(".ws-progress .vx-heading")!.textContent).toBe("Checking access…");
    expect(mounted!.container.querySelector(".vx-progress")!.classList.contains("is-busy")).toBe(true);
    await emit(control, running(GAME_ID, "uploading"));
    expect(mounted!.container.querySelector(".ws-progress-line")!.textContent).toBe("50 B of 100 B · 1 of 2 blocks");
    expect(mounted!.container.querySelector(".vx-progress")!.getAttribute("aria-valuenow")).toBe("50");
    expect(button("Cancel upload")!.disabled).toBe(false);
    await emit(control, running(GAME_ID, "publishing"));
    expect(mounted!.container.querySelector(".ws-progress .vx-heading")!.textContent).toBe("Putting the build on its channel…");
    expect(mounted!.container.querySelector(".ws-progress-line")!.textContent).toBe("");
    expect(button("Cancel upload")!.disabled).toBe(true);
  });

  it("a cancelled upload shows its notice above the form, which kept its values", async () => {
    const { control } = await open({ model: { held: ["workshop_push"] } });
    await pick(control, folder());
    await typeVersion("1.0.0");
    await act(async () => upload()!.click());
    await until(() => button("Cancel upload") !== undefined);
    await act(async () => button("Cancel upload")!.click());
    expect(control.calls.map((c) => c.command)).toContain("workshop_push_cancel");
    // What the back end announces once the publication stopped.
    await emit(control, { state: "cancelled", game_id: GAME_ID });
    expect(text()).toContain("Upload cancelled. Blocks already sent are kept for the next try.");
    expect(mounted!.container.querySelector<HTMLInputElement>(`#ws-version-${GAME_ID}`)!.value).toBe("1.0.0");
  });

  it("a failure with a closed code turns the panel closed and asks again", async () => {
    const { control } = await open();
    const asked = paths().filter((p) => p === `GET ${PUBLISH}`).length;
    await emit(control, { state: "failed", game_id: GAME_ID, error: { code: "publish_closed", text: "Your studio isn't allowed to publish builds yet." } });
    expect(text()).toContain("Publishing games");
    expect(paths().filter((p) => p === `GET ${PUBLISH}`).length).toBe(asked + 1);
  });

  it.each([
    [{ review_required: true, promoted: false }, "Waiting for review by the Velmarix team before it goes live."],
    [{ promoted: true, game_status: "released" }, "Live on Beta."],
    [{ promoted: true, game_status: "draft" }, "On the Beta channel. The game is not released yet"],
    [{ promoted: false }, "Still being checked. Refresh the list in a moment."],
  ])("a result %j reads %s, and the change callback runs once", async (fields: Record<string, unknown>, shown) => {
    const { control, changes } = await open();
    const result = {
      build_id: "b", bytes_uploaded: 2048, channel: "beta", chunks_total: 10, chunks_uploaded: 4, download_size: 1, exe: "E.exe", files: 1,
      game_id: GAME_ID, game_status: "draft", install_size: 1, manifest_id: "0".repeat(64), promoted: false, review_required: false,
      scan_status: "skipped_local", slug: "ember-run", status: "ready", version: "V2.1", ...fields,
    };
    await emit(control, { state: "done", game_id: GAME_ID, result });
    expect(text()).toContain("Build v2.1 uploaded");
    expect(text()).toContain(shown);
    expect(text()).toContain("4 of 10 blocks sent (2 KB). Blocks the server already had were not sent again.");
    expect(text()).toContain("Not scanned: this local version skips the antivirus and the launch test.");
    expect(changes).toHaveBeenCalledTimes(1);
    await act(async () => button("Upload another build")!.click());
    await settleConsole();
    expect(mounted!.container.querySelector(".ws-folder")).not.toBeNull();
    expect(changes).toHaveBeenCalledTimes(1);
  });
});

