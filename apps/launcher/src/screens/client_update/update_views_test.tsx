// @vitest-environment jsdom
// The client-update views fed by the fake back end with the shared examples of
// the back end's own answers (flat snapshots sent as JSON text).
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import type { UpdateSnapshot } from "../../bridge/records";
import { createFakeBridge, type FakeControl } from "../../bridge/testing/fake_bridge";
import { exampleAnswer } from "../../bridge/testing/fixtures";
import { view } from "../../bridge/testing/install_fixtures";
import { setTransport } from "../../bridge/transport";
import { useUpdateState } from "../../stores/update";
import { UpdateViews } from "./update_views";
import { fakeModalDialogs } from "../../components/testing/modal_dialogs";
import { useRenderTarget } from "../../components/testing/render_target";

fakeModalDialogs();

let control: FakeControl;

function Views() {
  return <UpdateViews state={useUpdateState()} />;
}

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));

async function mount(update: UpdateSnapshot) {
  const fake = createFakeBridge({ update });
  setTransport(fake.transport);
  control = fake.control;
  await act(async () => target.root.render(<Views />));
  await settle();
}

const target = useRenderTarget(() => setTransport(null));

const snapshot = (name: string) => exampleAnswer<UpdateSnapshot>("client_update_state", name);
const dialog = () => target.host.querySelector<HTMLDialogElement>("dialog[open]");
const dialogText = () => dialog()?.querySelector(".vx-dialog-body p")?.textContent ?? null;

describe("client-update views over the back end's answers", () => {
  it("shows the ready notice for a ready update", async () => {
    await mount(snapshot("ready"));
    expect(target.host.querySelector(".cl-update .vx-notice-text")?.textContent).toBe(
      "Velmarix 0.3.0 is ready. Restart to finish the update. Faster downloads.",
    );
    expect(dialog()).toBeNull();
  });

  it("tells of an update that was put back once, in a notice that stays through the next check until dismissed", async () => {
    localStorage.clear();
    const notice = () => target.host.querySelector(".cl-update .vx-notice-text")?.textContent ?? null;
    const told =
      "The update to Velmarix 0.3.0 did not start, so Velmarix went back to version 0.2.3. Version 0.3.0 is not tried again for a day.";
    await mount(snapshot("failed_did_not_start"));
    expect(notice()).toBe(told);
    await act(async () => control.setUpdate(snapshot("checking")));
    await act(async () => control.setUpdate(snapshot("failed_did_not_start")));
    expect(notice()).toBe(told);
    await act(async () => target.host.querySelector<HTMLButtonElement>(".cl-update button")!.click());
    expect(notice()).toBeNull();
    // The next start (a new page) says nothing more of it; another failure is told.
    await act(async () => target.root.render(<></>));
    await mount(snapshot("failed_did_not_start"));
    expect(notice()).toBeNull();
    await act(async () => target.root.render(<></>));
    const again = snapshot("failed_did_not_start");
    if (again.status === "failed") again.failed_at = 1765100000;
    await mount(again);
    expect(notice()).toBe(told);
    localStorage.clear();
  });

  it("stops a too-old client with the required dialog, which is busy only while something runs", async () => {
    await mount(snapshot("ready_required"));
    expect(dialog()?.querySelector("h2")?.textContent).toBe("Update required");
    expect(dialog()?.getAttribute("aria-busy")).toBeNull();
    expect([...dialog()!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Restart now"]);
    await act(async () => control.setUpdate({ ...snapshot("downloading"), required: true }));
    expect(dialog()?.getAttribute("aria-busy")).toBe("true");
  });

  it("names the version of a failed required download, and leaves the failure to say what happened when none is known", async () => {
    await mount({ ...snapshot("downloading"), required: true });
    await act(async () => control.setUpdate(snapshot("failed_required")));
    expect(dialogText()).toBe(
      "This version of Velmarix is too old to keep working. Version 0.3.0 installs when you restart. Your games and saves are not touched.",
    );
    act(() => target.root.unmount());
    target.root = createRoot(target.host);
    await mount(snapshot("failed_required"));
    expect(dialog()?.textContent).not.toContain("installs when you restart");
    expect(dialog()?.querySelector(".vx-notice-error")?.textContent).toBe("The download was interrupted.");
    expect(dialog()?.getAttribute("aria-busy")).toBeNull();
  });

  it("reads the restart outcome as JSON text: a refusal names the running game, a failure shows under the notice", async () => {
    const fake = createFakeBridge({ update: snapshot("ready"), installs: [view("Frost Ledger", { status: "running" })] });
    setTransport(fake.transport);
    control = fake.control;
    await act(async () => target.root.render(<Views />));
    await settle();
    const restartNow = () => [...target.host.querySelectorAll("button")].find((b) => b.textContent === "Restart now")!;
    await act(async () => restartNow().click());
    await settle();
    expect(dialog()?.querySelector(".cl-update-blocked")?.textContent).toBe(
      "Close Frost Ledger first. Velmarix will not restart while you play.",
    );
    await act(async () => [...dialog()!.querySelectorAll("button")].find((b) => b.textContent === "OK")!.click());
    control.failNext("client_update_restart", { code: "no_update_ready", text: "No update is ready." });
    await act(async () => restartNow().click());
    await settle();
    expect(target.host.querySelector(".cl-update .vx-notice-error")?.textContent).toBe("No update is ready.");
  });

  it("ignores a snapshot that does not read, keeping the last one shown", async () => {
    await mount(snapshot("ready"));
    await act(async () => control.emit("client-update", { status: { status: "idle" }, current_version: "0.2.3" }));
    expect(target.host.querySelector(".cl-update")).not.toBeNull();
  });
});
