// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError, ApiNetworkError } from "../../../api/errors";
import { bundle } from "../../../i18n/bundle";
import { consoleUser, failure, mountConsole, settleConsole, type MountedConsole, type ServiceAnswer } from "../../../navigation/testing/console_test_host";
import type { Route } from "../../../navigation/routes";
import { AdminScreen } from "../admin_screen";
import { accessPage, accessRow, proPage, proReview, REQUEST_ID, STUDIO_ID } from "../testing/fixtures";
import { publishActions } from "./publish_requests";
import { cutText, optionalText, sendDecision } from "./send_decision";
import { fakeModalDialogs } from "../../../components/testing/modal_dialogs";

fakeModalDialogs();

let mounted: MountedConsole | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const mount = (route: Route, table: MountedConsole["table"], options: Parameters<typeof mountConsole>[2] = {}) =>
  mountConsole(route, () => <AdminScreen />, { user: consoleUser(["admin"]), table, ...options });
const DECIDE_PUBLISH = `POST /admin/studios/${STUDIO_ID}/publish-access`;
const DECIDE_PRO = `POST /admin/pro-access-requests/${REQUEST_ID}/decision`;
const calls = (m: MountedConsole) => m.requests.map((r) => `${r.method} ${r.path}`);
const buttons = (root: ParentNode, label: string) => [...root.querySelectorAll<HTMLButtonElement>("button")].filter((b) => b.textContent === label);
const dialog = () => document.querySelector<HTMLDialogElement>("dialog[open]");

async function press(button: HTMLButtonElement | undefined) {
  expect(button).toBeDefined();
  await act(async () => button!.click());
  await settleConsole();
}
const inRow = (m: MountedConsole, label: string) => buttons(m.container.querySelector("tbody")!, label)[0];
const inDialog = (label: string) => buttons(dialog()!, label)[0];

async function type(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")!.set!;
  await act(async () => {
    setter.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("sending a decision", () => {
  const refused = (status: number, code: string) => new ApiError(status, code, "refused");
  it.each<[string, unknown, string]>([
    ["an answer", null, "decided"],
    ["step_up_required, even as a conflict", refused(409, "step_up_required"), "step_up"],
    ["a conflict", refused(409, "already_decided"), "stale"],
    ["browser_required", refused(403, "browser_required"), "web_only"],
    ["anything else", refused(500, "internal"), "error"],
    ["no answer", new ApiNetworkError(new TypeError("offline")), "error"],
  ])("%s reads as %s", async (_name, failure, kind) => {
    const outcome = await sendDecision(
      async () => undefined,
      null,
      async () => {
        if (failure) throw failure;
        return "row";
      },
    );
    expect(outcome.kind).toBe(kind);
  });

  it("confirms the password first and sends no decision when the confirmation is refused", async () => {
    const order: string[] = [];
    const decide = async () => (order.push("decide"), "row");
    expect(await sendDecision(async (p) => order.push(`step-up ${p}`), "hunter2", decide)).toEqual({ kind: "decided", value: "row" });
    expect(order).toEqual(["step-up hunter2", "decide"]);
    order.length = 0;
    const outcome = await sendDecision(async () => { throw new ApiError(403, "step_up_required", "again"); }, "wrong", decide);
    expect(outcome).toEqual({ kind: "step_up", refused: true });
    expect(order).toEqual([]);
  });

  it.each([
    ["x".repeat(280), "x".repeat(280)],
    ["x".repeat(281), "x".repeat(280) + "…"],
    ["🎮".repeat(281), "🎮".repeat(280) + "…"],
  ])("an about text of %#", (text, shown) => {
    expect(cutText(text)).toBe(shown);
  });

  it.each([
    ["   ", undefined],
    ["  Too thin \n", "Too thin"],
    ["", undefined],
    ["\u200B\u2060\u00AD", undefined],
  ])("the optional text %j", (text, sent) => {
    expect(optionalText(text)).toBe(sent);
  });

  it.each<[Parameters<typeof publishActions>[0], string[]]>([
    ["requested", ["approve", "reject"]],
    ["rejected", ["approve"]],
    ["revoked", ["approve"]],
    ["approved", ["revoke"]],
    ["none", []],
  ])("a studio %s offers %j", (status, actions) => {
    expect(publishActions(status)).toEqual(actions);
  });
});

describe("publish requests", () => {
  it("opens on the waiting studios, asking for them", async () => {
    mounted = await mount({ name: "admin.publish_requests", query: {} }, {
      "GET /admin/publish-access": { body: accessPage([accessRow("Pixel Forge", "requested", { studio: { ...accessRow("x", "none").studio, about: "a".repeat(281), name: "Pixel Forge" } })], null) },
    });
    await settleConsole();
    expect(mounted.requests[0]!.query).toEqual({ status: "requested" });
    expect(mounted.container.querySelector(".adm-filters [aria-current=page]")!.textContent).toBe("Waiting");
    expect(mounted.container.textContent).toContain("a".repeat(280) + "…");
    expect(buttons(mounted.container.querySelector("tbody")!, "Approve")).toHaveLength(1);
    expect(buttons(mounted.container.querySelector("tbody")!, "Decline")).toHaveLength(1);
    expect(mounted.container.querySelector("thead .vx-visually-hidden")!.textContent).toBe("Approve / Decline");
  });

  it("links of a studio's profile open outside the page, and only addresses that may be opened are links", async () => {
    const links = [
      { kind: "website", url: "https://pixel.example/" },
      { kind: "discord", url: "javascript:alert(1)" },
      { kind: "x", url: "https://user:secret@x.example/pixel" },
    ];
    mounted = await mount({ name: "admin.publish_requests", query: {} }, {
      "GET /admin/publish-access": { body: accessPage([accessRow("Pixel", "requested", { studio: { ...accessRow("x", "none").studio, links } })], null) },
    });
    await settleConsole();
    const anchors = [...mounted.container.querySelectorAll<HTMLAnchorElement>("tbody a[target=_blank]")];
    expect(anchors.map((a) => [a.textContent, a.rel])).toEqual([
      ["Open studio page", "noopener noreferrer"],
      ["Website", "noopener noreferrer nofollow"],
    ]);
    expect(mounted.container.querySelector(".adm-links")!.textContent).toBe("WebsiteDiscordX");
    await act(async () => anchors[1]!.click());
    expect(mounted.opened).toEqual(["https://pixel.example/"]);
  });

  it.each<[string, string, string | null, Record<string, unknown>]>([
    ["an approval sends no reason", "Approve", null, { decision: "approve" }],
    ["a reason of spaces is not sent", "Decline", "   ", { decision: "reject" }],
    ["a reason goes trimmed", "Decline", "  Page is empty. \n", { decision: "reject", reason: "Page is empty." }],
  ])("%s, and the decided row leaves the list", async (_name, action, reason, body) => {
    mounted = await mount({ name: "admin.publish_requests", query: {} }, {
      "GET /admin/publish-access": { body: accessPage([accessRow("Pixel Forge", "requested")], null) },
      [DECIDE_PUBLISH]: { body: accessRow("Pixel Forge", action === "Approve" ? "approved" : "rejected") },
    });
    await settleConsole();
    await press(inRow(mounted, action));
    const area = dialog()!.querySelector("textarea");
    if (reason === null) expect(area).toBeNull();
    else await type(area!, reason);
    await press(inDialog(action));
    expect(mounted.requests.at(-1)!.body).toEqual(body);
    expect(dialog()).toBeNull();
    expect(mounted.container.textContent).toContain("Nothing to show.");
  });

  it("a revoke refused as stale shows why, and closing shows the first page loaded again", async () => {
    let loads = 0;
    mounted = await mount({ name: "admin.publish_requests", query: { status: "approved" } }, {
      "GET /admin/publish-access": () =>
        ++loads === 1
          ? { body: accessPage([accessRow("Pixel Forge", "approved")], "c2") }
          : { body: accessPage([accessRow("Other Studio", "approved")], null) },
      [DECIDE_PUBLISH]: failure(409, "conflict"),
    });
    await settleConsole();
    await press(inRow(mounted, "Revoke"));
    await press(inDialog("Revoke"));
    expect(dialog()!.textContent).toContain("This studio changed state meanwhile. The list is refreshed.");
    expect(inDialog("Revoke")!.disabled).toBe(false);
    await press(inDialog("Cancel"));
    expect(mounted.requests.filter((r) => r.path === "/admin/publish-access").map((r) => r.query)).toEqual([
      { status: "approved" },
      { status: "approved" },
    ]);
    expect(mounted.container.querySelector("tbody")!.textContent).toContain("Other Studio");
    expect(mounted.container.querySelector("tbody")!.textContent).not.toContain("Pixel Forge");
    expect(buttons(mounted.container, "Load more")).toHaveLength(0);
  });

  it("asks for the password once, sends it in one confirmation and empties the field", async () => {
    let stepUps = 0;
    const decisions: ServiceAnswer[] = [failure(403, "step_up_required"), { body: accessRow("Pixel Forge", "approved") }];
    mounted = await mount({ name: "admin.publish_requests", query: {} }, {
      "GET /admin/publish-access": { body: accessPage([accessRow("Pixel Forge", "requested")], null) },
      "POST /auth/step-up": () => (++stepUps === 1 ? failure(403, "step_up_required") : { body: { step_up_at: "2026-12-13T20:00:00Z" } }),
      [DECIDE_PUBLISH]: () => decisions.shift()!,
    });
    await settleConsole();
    await press(inRow(mounted, "Approve"));
    await press(inDialog("Approve"));
    expect(dialog()!.textContent).toContain("Deciding needs a recent confirmation of your password.");
    const field = () => dialog()!.querySelector<HTMLInputElement>("input[type=password]")!;
    expect(field().autocomplete).toBe("current-password");
    expect(document.activeElement).toBe(field());
    expect(inDialog("Approve")!.disabled).toBe(true);
    // Asked for the first time: nothing was wrong yet.
    const alert = () => dialog()!.querySelector("#adm-decision-password-error[role=alert]");
    expect(alert()).toBeNull();
    // A wrong password: the service asks again, the decision is not sent, and
    // the field says why.
    await type(field(), "wrong");
    expect(inDialog("Approve")!.disabled).toBe(false);
    await press(inDialog("Approve"));
    expect(field().value).toBe("");
    expect(inDialog("Approve")!.disabled).toBe(true);
    expect(alert()?.textContent).toBe("The password is not correct.");
    expect(field().getAttribute("aria-invalid")).toBe("true");
    await type(field(), "hunter2");
    await press(inDialog("Approve"));
    expect(calls(mounted)).toEqual([
      "GET /admin/publish-access", DECIDE_PUBLISH, "POST /auth/step-up", "POST /auth/step-up", DECIDE_PUBLISH,
    ]);
    const stepUpBodies = mounted.requests.filter((r) => r.path === "/auth/step-up").map((r) => r.body);
    expect(stepUpBodies).toEqual([{ password: "wrong" }, { password: "hunter2" }]);
    // The password went out in its own request only.
    expect(mounted.requests.filter((r) => r.path !== "/auth/step-up").some((r) => JSON.stringify(r.body).includes("hunter2"))).toBe(false);
    expect(dialog()).toBeNull();
  });

  it.each([
    ["https", "https://velmarix.test", "https://velmarix.test/admin/publish-requests"],
    ["plain http outside local", "http://velmarix.test", null],
  ])("a decision that belongs on the website, with %s", async (_name, webUrl, opens) => {
    mounted = await mount({ name: "admin.publish_requests", query: {} }, {
      "GET /admin/publish-access": { body: accessPage([accessRow("Pixel Forge", "requested")], null) },
      [DECIDE_PUBLISH]: failure(403, "browser_required"),
    }, { webUrl });
    await settleConsole();
    await press(inRow(mounted, "Decline"));
    await press(inDialog("Decline"));
    expect(dialog()!.textContent).toContain("Decisions are made on the website");
    expect(inDialog("Decline")!.disabled).toBe(true);
    if (opens === null) expect(inDialog("Continue on the website")).toBeUndefined();
    else {
      await press(inDialog("Continue on the website"));
      expect(mounted.opened).toEqual([opens]);
    }
  });

  it.each([
    ["en", "Too many attempts. Try again in 15 min."],
    ["de", "Zu viele Versuche. Versuche es in 15 Min. erneut."],
    ["fr", "Trop de tentatives. Réessayez dans 15\u00a0min."],
    ["es", "Demasiados intentos. Vuelve a intentarlo en 15 min."],
  ])("%s: a password locked out says how long the service's lock lasts, and typing again clears the refusal", async (locale, locked) => {
    const approve = bundle(locale).t.admin.publish.approve;
    let answers = 0;
    mounted = await mount({ name: "admin.publish_requests", query: {} }, {
      "GET /admin/publish-access": { body: accessPage([accessRow("Pixel Forge", "requested")], null) },
      [DECIDE_PUBLISH]: failure(403, "step_up_required"),
      // A wrong password, then the lock: 14 minutes and a few seconds are left of it.
      "POST /auth/step-up": () =>
        ++answers === 1 ? failure(403, "step_up_required") : { ...failure(429, "rate_limited"), headers: { "Retry-After": "845" } },
    }, { locale });
    await settleConsole();
    await press(inRow(mounted, approve));
    await press(inDialog(approve));
    const field = () => dialog()!.querySelector<HTMLInputElement>("input[type=password]")!;
    await type(field(), "wrong");
    await press(inDialog(approve));
    expect(field().getAttribute("aria-invalid")).toBe("true");
    // The refusal was about the password typed before: the next one is not refused yet.
    await type(field(), "w");
    expect(field().getAttribute("aria-invalid")).not.toBe("true");
    expect(dialog()!.querySelector("[role=alert]")).toBeNull();
    await type(field(), "again");
    await press(inDialog(approve));
    expect(dialog()!.querySelector(".vx-notice.is-error")!.textContent).toBe(locked);
  });

  it("another failure keeps the dialog with the catalogue's text and lets it be tried again", async () => {
    mounted = await mount({ name: "admin.publish_requests", query: {} }, {
      "GET /admin/publish-access": { body: accessPage([accessRow("Pixel Forge", "requested")], null) },
      [DECIDE_PUBLISH]: failure(429, "rate_limited"),
    });
    await settleConsole();
    await press(inRow(mounted, "Approve"));
    await press(inDialog("Approve"));
    expect(dialog()!.querySelector(".vx-notice.is-error")!.textContent).toBe("Too many attempts. Wait a minute and try again.");
    await press(inDialog("Approve"));
    expect(calls(mounted).filter((c) => c === DECIDE_PUBLISH)).toHaveLength(2);
  });
});

describe("pro requests", () => {
  it("opens on every status and keeps an approved request in place under Received", async () => {
    mounted = await mount({ name: "admin.pro_requests", query: { status: "received" } }, {
      "GET /admin/pro-access-requests": { body: proPage([proReview("Pixel Fund", "received", { message: "Hello\nthere" })], null) },
      [DECIDE_PRO]: { body: proReview("Pixel Fund", "approved", { decided_at: "2026-12-13T10:00:00Z" }) },
    });
    await settleConsole();
    expect(mounted.container.querySelector(".adm-filters [aria-current=page]")!.textContent).toBe("Received");
    await press(inRow(mounted, "Approve"));
    expect(dialog()!.textContent).toContain("Pixel Fund: the account gets the pro role.");
    await type(dialog()!.querySelector("textarea")!, "  Known fund  ");
    await press(inDialog("Approve"));
    expect(mounted.requests.at(-1)!.body).toEqual({ status: "approved", note: "Known fund" });
    const row = mounted.container.querySelector("tbody tr")!;
    expect(row.textContent).toContain("Approved");
    expect(row.textContent).toContain("Decided Dec 13, 2026");
    expect(buttons(row, "Approve")).toHaveLength(0);
  });

  it("without a status asks for every request, marks All statuses, and sends no empty note", async () => {
    mounted = await mount({ name: "admin.pro_requests", query: {} }, {
      "GET /admin/pro-access-requests": { body: proPage([proReview("Pixel Fund", "received"), proReview("Old Fund", "rejected", { id: STUDIO_ID })], null) },
      [DECIDE_PRO]: { body: proReview("Pixel Fund", "rejected") },
    });
    await settleConsole();
    expect(mounted.requests[0]!.query).toEqual({});
    expect(mounted.container.querySelector(".adm-filters [aria-current=page]")!.textContent).toBe("All statuses");
    expect(buttons(mounted.container.querySelector("tbody")!, "Reject")).toHaveLength(1);
    await press(inRow(mounted, "Reject"));
    await press(inDialog("Reject"));
    expect(mounted.requests.at(-1)!.body).toEqual({ status: "rejected" });
  });
});
