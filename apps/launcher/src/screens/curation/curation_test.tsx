// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { consoleUser, failure, mountConsole, settleConsole, type MountedConsole, type ServiceRequest } from "../../navigation/testing/console_test_host";
import type { Route } from "../../navigation/routes";
import { CurationScreen } from "./curation_screen";
import { curationFile, decision, decisionPage, GAME_ID, gameState, OTHER_GAME_ID, queue, queueItem, STUDIO_ID } from "./testing/fixtures";
import { fakeModalDialogs } from "../../components/testing/modal_dialogs";

fakeModalDialogs();

let mounted: MountedConsole | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const FILE = `/curation/games/${GAME_ID}`;
const mount = (route: Route, options: Parameters<typeof mountConsole>[2] = {}) => mountConsole(route, () => <CurationScreen />, options);
const texts = (m: MountedConsole, selector: string) => [...m.container.querySelectorAll(selector)].map((e) => e.textContent);
const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;
const calls = (m: MountedConsole) => m.requests.map((r: ServiceRequest) => `${r.method} ${r.path}`);

async function press(label: string) {
  const { act } = await import("react");
  await act(async () => button(label).click());
  await settleConsole();
}

async function choose(m: MountedConsole, value: string) {
  const { act } = await import("react");
  await act(async () => m.container.querySelector<HTMLInputElement>(`input[value="${value}"]`)!.click());
}

async function type(m: MountedConsole, selector: string, value: string) {
  const { act } = await import("react");
  const field = m.container.querySelector<HTMLTextAreaElement | HTMLInputElement>(selector)!;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")!.set!;
  await act(async () => {
    setter.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("frame", () => {
  it.each<[string, Parameters<typeof mountConsole>[2], string]>([
    ["signed out", { user: null }, "Sign in to open this area."],
    ["a player", { user: consoleUser(["player", "creator"]) }, "This area is for the Velmarix team."],
  ])("%s sees no queue", async (_name, options, shown) => {
    mounted = await mount({ name: "curation.queue" }, options);
    await settleConsole();
    expect(mounted.container.textContent).toContain(shown);
    expect(mounted.requests).toEqual([]);
  });

  it.each([
    ["https", "https://velmarix.test", "production", "https://velmarix.test/events"],
    ["local http", "http://localhost:8080", "local", "http://localhost:8080/events"],
    ["plain http outside local", "http://velmarix.test", "production", null],
    ["an address with a password", "https://u:p@velmarix.test", "production", null],
  ])("the Events button for %s", async (_name, webUrl, env, opens) => {
    mounted = await mount({ name: "curation.queue" }, { webUrl, env, table: { "GET /curation/queue": { body: queue([]) } } });
    await settleConsole();
    const events = button("Events");
    if (opens === null) expect(events).toBeUndefined();
    else {
      await press("Events");
      expect(mounted.opened).toEqual([opens]);
    }
  });
});

describe("queue", () => {
  it("lists games in the service's order with waits and status badges", async () => {
    mounted = await mount({ name: "curation.queue" }, {
      table: { "GET /curation/queue": { body: queue([queueItem("Ember Run", 1, "in_review"), queueItem("Ash", 0, "submitted", OTHER_GAME_ID), queueItem("Coal", 2, "submitted", "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b")]) } },
    });
    await settleConsole();
    expect(texts(mounted, "tbody td:nth-child(5)")).toEqual(["Waiting 1 day", "Waiting 0 days", "Waiting 2 days"]);
    expect(texts(mounted, "tbody .vx-badge")).toEqual(["In review", "Submitted", "Submitted"]);
    expect(mounted.container.querySelector("tbody a")!.getAttribute("aria-label")).toBe("Open the file of \u2068Ember Run\u2069");
    expect(mounted.container.querySelector("[aria-current=page]")!.textContent).toBe("Queue");
  });

  it.each([
    ["403", failure(403, "forbidden"), "This area is for the Velmarix team."],
    ["404", failure(404, "not_found"), "This area is for the Velmarix team."],
    ["500", failure(500, "internal"), "Service says internal."],
    ["empty", { body: queue([]) }, "The queue is empty."],
  ])("%s", async (_name, answer, shown) => {
    mounted = await mount({ name: "curation.queue" }, { table: { "GET /curation/queue": answer } });
    await settleConsole();
    expect(mounted.container.textContent).toContain(shown);
  });
});

describe("decision log", () => {
  it("appends pages with Show more and keeps entries when a page fails", async () => {
    let second = failure(500, "internal");
    mounted = await mount({ name: "curation.decisions" }, {
      table: {
        "GET /curation/decisions": (r) =>
          r.query.cursor === "c2" ? second : { body: decisionPage([decision(1, "accepted", 7), decision(2, "rejected")], "c2") },
      },
    });
    await settleConsole();
    expect(texts(mounted, "tbody td:nth-child(5)")).toEqual(["No. 007", "—"]);
    expect(texts(mounted, "tbody td:nth-child(2)")).toEqual(["Cleo Curator", "curator-1"]);
    await press("Show more");
    expect(mounted.container.textContent).toContain("Service says internal.");
    expect(mounted.container.querySelectorAll("tbody tr")).toHaveLength(2);
    second = { body: decisionPage([decision(3, "changes_requested")], null) };
    await press("Show more");
    expect(texts(mounted, "tbody td:nth-child(4)")).toEqual(["Accepted", "Rejected", "Changes requested"]);
    expect(button("Show more")).toBeUndefined();
    expect(mounted.requests.map((r) => r.query.cursor ?? "-")).toEqual(["-", "c2", "c2"]);
  });
});

describe("file", () => {
  function fileTable(status: string, extra: Record<string, unknown> = {}) {
    return {
      [`POST ${FILE}/review`]: { body: gameState("in_review") },
      [`GET ${FILE}`]: { body: curationFile(status) },
      ...extra,
    };
  }

  it("starts the review once per opening, then loads the file", async () => {
    mounted = await mount({ name: "curation.file", id: GAME_ID }, { table: fileTable("in_review") });
    await settleConsole();
    expect(calls(mounted)).toEqual([`POST ${FILE}/review`, `GET ${FILE}`]);
    expect(mounted.container.querySelector(".cu-tags")!.textContent).toContain("By Forge Folk");
    expect(mounted.container.textContent).toContain("Pre-screen: Skipped (local)");
    expect(mounted.container.textContent).toContain("Command line");
  });

  it.each([
    ["a failed review start is ignored", { [`POST ${FILE}/review`]: failure(500, "internal") }, "Ember Run"],
    ["404 on the file", { [`GET ${FILE}`]: failure(404, "not_found") }, "This game has no submission to review."],
    ["403 on the file", { [`GET ${FILE}`]: failure(403, "forbidden") }, "This area is for the Velmarix team."],
  ])("%s", async (_name, extra, shown) => {
    mounted = await mount({ name: "curation.file", id: GAME_ID }, { table: fileTable("in_review", extra) });
    await settleConsole();
    expect(mounted.container.textContent).toContain(shown);
  });

  it("a reason of spaces is refused without a dialog", async () => {
    mounted = await mount({ name: "curation.file", id: GAME_ID }, { table: fileTable("in_review") });
    await settleConsole();
    await choose(mounted, "rejected");
    await type(mounted, "#cu-reason", "   ");
    await press("Review decision");
    expect(mounted.container.textContent).toContain("A reason is required.");
    expect(document.querySelector("dialog[open]")).toBeNull();
  });

  it("an acceptance is confirmed, sent, and the file reloaded into the summary", async () => {
    let decided = false;
    mounted = await mount({ name: "curation.file", id: GAME_ID }, {
      table: fileTable("in_review", {
        [`POST ${FILE}/decision`]: () => {
          decided = true;
          return { body: gameState("accepted", 12) };
        },
        [`GET ${FILE}`]: () => ({ body: decided ? curationFile("accepted", { velmarix_no: 12, decisions: [decision(1, "accepted", 12)] }) : curationFile("in_review") }),
      }),
    });
    await settleConsole();
    await choose(mounted, "accepted");
    expect(mounted.container.textContent).toContain("Assign No. 012");
    await type(mounted, "#cu-reason", "  Lovely.  ");
    await press("Review decision");
    const dialog = document.querySelector("dialog")!;
    expect(dialog.textContent).toContain("Accept · Ember Run");
    expect(dialog.textContent).toContain("Release now");
    await press("Confirm decision");
    const sent = mounted.requests.find((r) => r.path === `${FILE}/decision`)!;
    expect(sent.body).toEqual({ outcome: "accepted", reason: "Lovely.", release: "now" });
    expect(calls(mounted)).toEqual([`POST ${FILE}/review`, `GET ${FILE}`, `POST ${FILE}/decision`, `GET ${FILE}`]);
    expect(mounted.container.querySelector(".cu-aside")!.textContent).toContain("Decision taken");
    expect(mounted.container.querySelector(".cu-aside")!.textContent).toContain("Accepted");
  });

  it.each([
    ["reason_required", failure(422, "reason_required"), "A reason is required."],
    ["conflict_of_interest", failure(409, "conflict_of_interest"), "You are a member of the studio of this game."],
    ["another refusal", failure(500, "internal"), "Service says internal."],
  ])("a decision refused as %s", async (_name, answer, shown) => {
    mounted = await mount({ name: "curation.file", id: GAME_ID }, { table: fileTable("in_review", { [`POST ${FILE}/decision`]: answer }) });
    await settleConsole();
    await choose(mounted, "changes_requested");
    await type(mounted, "#cu-reason", "Fix the title.");
    await press("Review decision");
    await press("Confirm decision");
    expect(mounted.container.textContent).toContain(shown);
    expect(mounted.container.querySelector<HTMLTextAreaElement>("#cu-reason")!.value).toBe("Fix the title.");
    expect(mounted.requests.filter((r) => r.path === `${FILE}/decision`)[0]!.body).toEqual({ outcome: "changes_requested", reason: "Fix the title." });
  });

  it("a member of the game's studio sees the conflict and a disabled form before trying", async () => {
    mounted = await mount({ name: "curation.file", id: GAME_ID }, { table: fileTable("in_review"), user: consoleUser(["curator"], [STUDIO_ID]) });
    await settleConsole();
    expect(mounted.container.textContent).toContain("Another curator has to decide.");
    expect(button("Review decision").disabled).toBe(true);
  });

  // The review start of a curator in conflict is refused, so the file may still say "submitted".
  it.each([
    ["the file says so", "submitted", true, [] as string[], "form"],
    ["the file says so", "in_review", true, [], "form"],
    ["the curator's studios say so", "submitted", false, [STUDIO_ID], "form"],
    ["the file says so", "accepted", true, [], "summary"],
  ] as const)("a curator in conflict (%s) sees the notice while the game is %s", async (_how, status, flag, studios, aside) => {
    mounted = await mount({ name: "curation.file", id: GAME_ID }, {
      table: fileTable(status, {
        [`POST ${FILE}/review`]: failure(403, "conflict_of_interest"),
        [`GET ${FILE}`]: { body: curationFile(status, { conflict_of_interest: flag }) },
      }),
      user: consoleUser(["curator"], [...studios]),
    });
    await settleConsole();
    const text = mounted.container.querySelector(".cu-aside")!.textContent!;
    expect(text).toContain("You are a member of the studio of this game. Another curator has to decide.");
    if (aside === "form") {
      expect(text).not.toContain("This game is not in review.");
      expect(button("Review decision").disabled).toBe(true);
      expect(mounted.container.querySelector<HTMLTextAreaElement>("#cu-reason")!.disabled).toBe(true);
    } else {
      expect(mounted.container.querySelector("#cu-reason")).toBeNull();
    }
  });

  it("a curator outside the studio of a submitted game sees no conflict", async () => {
    mounted = await mount({ name: "curation.file", id: GAME_ID }, { table: fileTable("submitted") });
    await settleConsole();
    const text = mounted.container.querySelector(".cu-aside")!.textContent!;
    expect(text).toContain("This game is not in review.");
    expect(text).not.toContain("Another curator has to decide.");
  });

  it("an accepted game without a decision still offers Release now, and a release reloads the file", async () => {
    let released = false;
    mounted = await mount({ name: "curation.file", id: GAME_ID }, {
      table: fileTable("accepted", {
        [`POST ${FILE}/release`]: () => {
          released = true;
          return { body: gameState("released", 12) };
        },
        [`GET ${FILE}`]: () => ({ body: curationFile(released ? "released" : "accepted", { velmarix_no: 12 }) }),
      }),
    });
    await settleConsole();
    const aside = () => mounted!.container.querySelector(".cu-aside")!.textContent;
    expect(aside()).toContain("This game is not in review.");
    await press("Release now");
    expect(document.querySelector("dialog")!.textContent).toContain("Release Ember Run now?");
    const { act } = await import("react");
    await act(async () => [...document.querySelectorAll<HTMLButtonElement>("dialog button")].find((b) => b.textContent === "Release now")!.click());
    await settleConsole();
    expect(calls(mounted).slice(-2)).toEqual([`POST ${FILE}/release`, `GET ${FILE}`]);
    expect(aside()).toContain("Released. The game is in the store.");
    await press("View store page");
    expect(mounted.opened).toEqual(["public:game:ember-run"]);
  });
});
