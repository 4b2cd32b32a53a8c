// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { failure, mountConsole, settleConsole, type MountedConsole, type ServiceRequest } from "../../navigation/testing/console_test_host";
import type { Route } from "../../navigation/routes";
import { WorkshopScreen } from "./workshop_screen";
import {
  CHARTER, GAME_ID, gameList, media, member, OTHER_STUDIO_ID, publishAccess, STUDIO_ID, TOOL_ART, TOOLS, workshopGame,
} from "./testing/fixtures";
import { fakeModalDialogs } from "../../components/testing/modal_dialogs";

fakeModalDialogs();

let mounted: MountedConsole | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.unstubAllGlobals();
});

const GAME = `/workshop/games/${GAME_ID}`;
const ACCESS = `/studios/${STUDIO_ID}/publish-access`;
const mount = (route: Route, options: Parameters<typeof mountConsole>[2] = {}) =>
  mountConsole(route, () => <WorkshopScreen />, { user: member("owner"), ...options });
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>("button")];
const button = (label: string) => buttons().find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
const calls = (m: MountedConsole) => m.requests.map((r: ServiceRequest) => `${r.method} ${r.path}`);
const sent = (m: MountedConsole, key: string) => m.requests.filter((r) => `${r.method} ${r.path}` === key).map((r) => r.body);
const field = (m: MountedConsole, id: string) => m.container.querySelector<HTMLInputElement>(`#${id}`)!;
const text = (m: MountedConsole) => m.container.textContent ?? "";

async function press(label: string) {
  const target = button(label);
  if (!target) throw new Error(`no button ${label}: ${buttons().map((b) => b.textContent).join(" | ")}`);
  await act(async () => target.click());
  await settleConsole();
}

async function type(m: MountedConsole, id: string, value: string) {
  const input = field(m, id);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function submit(m: MountedConsole, selector = "form") {
  await act(async () => m.container.querySelector<HTMLFormElement>(selector)!.requestSubmit());
  await settleConsole();
}

describe("access gate", () => {
  it.each<[string, Parameters<typeof mountConsole>[2], string]>([
    ["signed out", { user: null }, "Sign in to open the Workshop."],
    ["without a studio", { user: member(null) }, "This account has no studio yet."],
  ])("%s sees no games", async (_name, options, shown) => {
    mounted = await mount({ name: "workshop.games" }, options);
    await settleConsole();
    expect(text(mounted)).toContain(shown);
    expect(mounted.requests).toEqual([]);
  });
});

describe("My games", () => {
  it("lists games with their line, stamp and badge, and a compact access panel while not approved", async () => {
    mounted = await mount({ name: "workshop.games" }, {
      table: {
        "GET /workshop/games": {
          body: gameList([
            workshopGame({ status: "released", velmarix_no: 7, price_cents: 0, media: [media("screenshot", 1), media("cover", 2)] }),
            workshopGame({ id: "5f3e4d6c-7a8b-4c9d-8e1f-2a3b4c5d6e7f", title: "Second", status: "changes_requested" }),
          ]),
        },
        [`GET ${ACCESS}`]: { body: publishAccess("none") },
      },
    });
    await settleConsole();
    const rows = [...mounted.container.querySelectorAll(".vx-row")];
    expect(rows.map((r) => r.querySelector(".vx-row-subtitle")!.textContent)).toEqual([
      "Forge Folk · Puzzle · Free",
      "Forge Folk · Puzzle · €6.99",
    ]);
    expect(rows[0]!.querySelector("img")!.getAttribute("src")).toBe(media("cover", 2).url);
    expect(rows[0]!.querySelector(".vx-stamp")!.textContent).toBe("Velmarix No. 007");
    expect(rows[0]!.querySelector(".vx-badge-velmarix:not(.vx-stamp)")!.textContent).toBe("Released");
    expect(rows[1]!.querySelector(".vx-badge-demo")!.textContent).toBe("Changes requested");
    expect(text(mounted)).toContain("Publishing games · Forge Folk");
    expect(button("Request permission to publish")).toBeDefined();
    expect(text(mounted)).toContain("Your public page");
  });

  it("shows the empty state, and nothing of an approved studio's access", async () => {
    mounted = await mount({ name: "workshop.games" }, {
      user: member("developer"),
      table: { "GET /workshop/games": { body: gameList([]) }, [`GET ${ACCESS}`]: { body: publishAccess("approved") } },
    });
    await settleConsole();
    expect(text(mounted)).toContain("No game yet.");
    expect(mounted.container.querySelector(".ws-access")).toBeNull();
    expect(text(mounted)).not.toContain("Your public page");
  });

  it("a failed load offers a retry, and a contract fault reads as its own English text", async () => {
    let broken = true;
    mounted = await mount({ name: "workshop.games" }, {
      table: {
        "GET /workshop/games": () => (broken ? { body: { items: [{ id: 5 }] } } : { body: gameList([]) }),
        [`GET ${ACCESS}`]: { body: publishAccess("approved") },
      },
    });
    await settleConsole();
    expect(mounted.container.querySelector(".vx-notice.is-error")!.textContent).toContain(
      "Response of GET /workshop/games does not match the contract: items.0.",
    );
    broken = false;
    await press("Try again");
    expect(text(mounted)).toContain("No game yet.");
  });
});

describe("New game", () => {
  async function fill(m: MountedConsole, price: string) {
    await type(m, "ws-title", " Ember Run ");
    await type(m, "ws-short", "Run through embers.");
    await type(m, "ws-genre", "Puzzle");
    await type(m, "ws-session", "25");
    await type(m, "ws-price", price);
  }

  it("validates before sending, then creates in the chosen studio and opens the game", async () => {
    mounted = await mount({ name: "workshop.new_game" }, {
      user: member("owner", [{ id: OTHER_STUDIO_ID, name: "Second Studio", role: "owner" }]),
      table: { "POST /workshop/games": { body: workshopGame() } },
    });
    await submit(mounted);
    expect(mounted.requests).toEqual([]);
    expect(mounted.container.querySelectorAll(".vx-field-error").length).toBe(4);
    await fill(mounted, "6,5");
    const studio = mounted.container.querySelector<HTMLSelectElement>("#ws-studio")!;
    await act(async () => {
      studio.value = OTHER_STUDIO_ID;
      studio.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await submit(mounted);
    expect(sent(mounted, "POST /workshop/games")).toEqual([{
      studio_id: OTHER_STUDIO_ID,
      title: "Ember Run",
      short_description: "Run through embers.",
      genre: "Puzzle",
      session_minutes: 25,
      modes: ["solo"],
      price_cents: 650,
      currency: "EUR",
      content_rating: { descriptors: [] },
    }]);
    expect(mounted.navigations).toEqual([{ name: "workshop.game", id: GAME_ID }]);
  });

  it.each([
    ["price_below_minimum", failure(422, "price_below_minimum"), "#ws-price-error", "Minimum price is €3, or make it free."],
    ["another refusal", failure(409, "slug_taken"), ".vx-notice.is-error", "Service says slug_taken."],
  ])("a %s keeps the form filled", async (_name, answer, where, shown) => {
    mounted = await mount({ name: "workshop.new_game" }, { table: { "POST /workshop/games": answer } });
    expect(text(mounted)).toContain("Studio: Forge Folk");
    await fill(mounted, "5");
    await submit(mounted);
    expect(mounted.container.querySelector(where)!.textContent).toContain(shown);
    expect(field(mounted, "ws-title").value).toBe(" Ember Run ");
    expect(mounted.navigations).toEqual([]);
  });
});

describe("game page", () => {
  const open = (game: ReturnType<typeof workshopGame>, role: string, tab?: string, table = {}) =>
    mount({ name: "workshop.game", id: GAME_ID, ...(tab ? { tab } : {}) }, {
      user: member(role),
      table: { [`GET ${GAME}`]: { body: game }, ...table },
    });

  it("a game the service does not know shows the unavailable notice with the way back", async () => {
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, { table: { [`GET ${GAME}`]: failure(404, "not_found") } });
    await settleConsole();
    expect(text(mounted)).toContain("This game isn't available right now.");
    expect(text(mounted)).toContain("My games");
    expect(text(mounted)).not.toContain("Try again");
  });

  it("shows the header's tag line, the tabs and the checklist", async () => {
    mounted = await open(
      workshopGame({
        status: "accepted",
        release_at: "2030-01-02T10:00:00Z",
        velmarix_no: 12,
        batch_no: 3,
        channels: [{ name: "stable", platform: "windows-x86_64", build_id: GAME_ID, version: "V1.4", download_size: 1, install_size: 1, scan_status: "passed" }],
        checklist: { build: true, page: false, recipe: true, charter: false },
        last_decision: { outcome: "accepted", reason: "Lovely.", decided_at: "2026-12-04T10:00:00Z" },
      }),
      "owner",
    );
    await settleConsole();
    expect(mounted.container.querySelector(".ws-game-tagline p")!.textContent).toBe("Forge Folk · Batch 03 · Stable v1.4");
    expect(mounted.container.querySelector(".ws-game-title .vx-badge-velmarix:not(.vx-stamp)")!.textContent).toBe("Accepted · Releases Jan 2, 2030");
    expect([...mounted.container.querySelectorAll(".ws-tab")].map((t) => t.textContent)).toEqual([
      "Page", "The Recipe", "Builds", "Charter", "Campaigns", "Stats",
    ]);
    expect(mounted.container.querySelector(".ws-tab[aria-current=page]")!.textContent).toBe("Page");
    expect([...mounted.container.querySelectorAll(".ws-check")].map((c) => c.textContent)).toEqual([
      "✓Build: Done.A ready build on the Stable channel.",
      "Page: To do.Required fields, a cover and at least one screenshot.",
      "✓Recipe: Done.Code, Art and Audio filled in.",
      "Charter: To do.Current charter signed for this game.",
    ]);
    expect(mounted.container.querySelector(".ws-curator-note")!.textContent).toBe("From the curatorAccepted · Decision of Dec 4, 2026Lovely.");
    // Only a draft or a game with requested changes can be submitted.
    expect(button("Submit for curation")).toBeUndefined();
  });

  it.each<[string, string, { fields: boolean; price: boolean; about: boolean; media: boolean }, string | null]>([
    ["draft", "owner", { fields: true, price: true, about: true, media: true }, null],
    ["draft", "developer", { fields: false, price: false, about: false, media: false }, null],
    ["draft", "marketing", { fields: true, price: false, about: true, media: true }, "Only the studio owner can change the price."],
    ["accepted", "owner", { fields: false, price: false, about: true, media: false }, "This game was accepted."],
    ["released", "owner", { fields: false, price: false, about: true, media: true }, "Only the About text and the media can still change."],
    ["hidden", "owner", { fields: false, price: false, about: true, media: true }, "Only the About text and the media can still change."],
    ["in_review", "owner", { fields: false, price: false, about: false, media: false }, "This game is with the curator."],
    ["rejected", "owner", { fields: false, price: false, about: false, media: false }, "This game can no longer be edited."],
  ])("the Page tab of a %s game for the %s", async (status, role, expected, shown) => {
    mounted = await open(workshopGame({ status, media: [media("cover", 1)] }), role);
    await settleConsole();
    expect({
      fields: !field(mounted, "ws-title").disabled,
      price: !field(mounted, "ws-price").disabled,
      about: !field(mounted, "ws-about").disabled,
      media: button("Remove Cover of \u2068Ember Run\u2069") !== undefined && button("Add another cover") !== undefined,
    }).toEqual(expected);
    if (shown) expect(text(mounted)).toContain(shown);
    // Media are said to be locked only where they are.
    expect(text(mounted).includes("media unlock again")).toBe(status === "accepted");
    expect(button("Save") !== undefined).toBe(expected.about);
  });

  it("saves the fields with the price only when it changed, then the About text alone once accepted", async () => {
    let game = workshopGame();
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, {
      table: {
        [`GET ${GAME}`]: () => ({ body: game }),
        [`PATCH ${GAME}`]: () => ({ body: game }),
      },
    });
    await settleConsole();
    await type(mounted, "ws-about", "  New about.  ");
    await submit(mounted, ".ws-form");
    expect(sent(mounted, `PATCH ${GAME}`)[0]).toEqual({
      title: "Ember Run",
      short_description: "Run through embers.",
      genre: "Puzzle",
      session_minutes: 25,
      modes: ["solo"],
      currency: "EUR",
      content_rating: { descriptors: ["mild horror", "violence"] },
      about: "  New about.  ",
    });
    expect(text(mounted)).toContain("Saved.");
    await type(mounted, "ws-price", "9");
    expect(text(mounted)).not.toContain("Saved.");
    await submit(mounted, ".ws-form");
    expect((sent(mounted, `PATCH ${GAME}`)[1] as { price_cents?: number }).price_cents).toBe(900);

    game = workshopGame({ status: "accepted" });
    mounted.unmount();
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, {
      table: { [`GET ${GAME}`]: { body: game }, [`PATCH ${GAME}`]: { body: game } },
    });
    await settleConsole();
    await submit(mounted, ".ws-form");
    expect(sent(mounted, `PATCH ${GAME}`)).toEqual([{ about: "First part.\n\nSecond part." }]);
  });

  it("puts a refused minimum price on the price field", async () => {
    mounted = await open(workshopGame(), "owner", undefined, { [`PATCH ${GAME}`]: failure(422, "price_below_minimum") });
    await settleConsole();
    await submit(mounted, ".ws-form");
    expect(field(mounted, "ws-price").getAttribute("aria-invalid")).toBe("true");
    expect(text(mounted)).toContain("Minimum price is €3, or make it free.");
  });
});

describe("media upload", () => {
  const png = (size: number, type = "image/png") => new File([new Uint8Array(size)], "shot.png", { type });

  async function choose(m: MountedConsole, file: File, label: string) {
    const input = m.container.querySelector<HTMLInputElement>("[data-testid=ws-media-file]")!;
    await press(label);
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    await act(async () => input.dispatchEvent(new Event("change", { bubbles: true })));
    await settleConsole();
  }

  const table = (storage: () => Response) => {
    let reloads = 0;
    const puts: { url: string; headers: Record<string, string>; size: number }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      puts.push({ url, headers: init.headers as Record<string, string>, size: (init.body as File).size });
      return storage();
    });
    return {
      puts,
      reloads: () => reloads,
      table: {
        [`GET ${GAME}`]: () => {
          reloads++;
          return { body: workshopGame() };
        },
        [`POST ${GAME}/media/upload-url`]: { body: { media_id: "0000000a-aaaa-4bbb-8ccc-dddddddddddd", url: "https://storage.velmarix.test/put/1", upload_headers: { "x-amz-acl": "private" } } },
        [`POST ${GAME}/media/0000000a-aaaa-4bbb-8ccc-dddddddddddd/complete`]: { body: media("screenshot", 1) },
      },
    };
  };

  it("asks for an address, puts the file there with its type only, completes it and reloads the game", async () => {
    const service = table(() => new Response(null, { status: 200 }));
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, { table: service.table });
    await settleConsole();
    await choose(mounted, png(2048), "Add a screenshot");
    expect(sent(mounted, `POST ${GAME}/media/upload-url`)).toEqual([{ kind: "screenshot", content_type: "image/png", size: 2048 }]);
    expect(service.puts).toEqual([{ url: "https://storage.velmarix.test/put/1", headers: { "content-type": "image/png" }, size: 2048 }]);
    expect(calls(mounted)).toContain(`POST ${GAME}/media/0000000a-aaaa-4bbb-8ccc-dddddddddddd/complete`);
    expect(service.reloads()).toBe(2);
  });

  it.each([
    ["an 11 MB PNG", png(11 * 1024 * 1024), "This file is too large."],
    ["a GIF", png(10, "image/gif"), "This file type is not accepted. Use PNG, JPEG or WebP."],
  ])("refuses %s before any request", async (_name, file, shown) => {
    const service = table(() => new Response(null, { status: 200 }));
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, { table: service.table });
    await settleConsole();
    await choose(mounted, file, "Add a cover");
    expect(text(mounted)).toContain(shown);
    expect(calls(mounted)).toEqual([`GET ${GAME}`]);
    expect(service.puts).toEqual([]);
  });

  it("a storage refusal leaves the image unregistered with the upload failure", async () => {
    const service = table(() => new Response("denied", { status: 403 }));
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, { table: service.table });
    await settleConsole();
    await choose(mounted, png(100), "Add a cover");
    expect(text(mounted)).toContain("The upload did not finish. Try again.");
    expect(calls(mounted).some((c) => c.endsWith("/complete"))).toBe(false);
    expect(button("Add a cover")!.disabled).toBe(false);
  });

  it("removal asks first and reloads the game", async () => {
    let removed = false;
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, {
      table: {
        [`GET ${GAME}`]: () => ({ body: workshopGame({ media: removed ? [] : [media("screenshot", 4)] }) }),
        [`DELETE ${GAME}/media/${media("screenshot", 4).id}`]: () => {
          removed = true;
          return { status: 204 };
        },
      },
    });
    await settleConsole();
    await press("Remove Screenshot 1");
    expect(document.querySelector("dialog[open]")!.textContent).toContain("Remove this image?");
    const confirm = document.querySelector<HTMLButtonElement>("dialog[open] .vx-btn-danger")!;
    await act(async () => confirm.click());
    await settleConsole();
    expect(text(mounted)).toContain("No screenshot yet.");
  });
});

describe("submission", () => {
  const done = { build: true, page: true, recipe: true, charter: true };

  it("stays disabled while an item is open and for a marketing member", async () => {
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, {
      table: { [`GET ${GAME}`]: { body: workshopGame({ checklist: { ...done, charter: false } }) } },
    });
    await settleConsole();
    expect(button("Submit for curation")!.disabled).toBe(true);
    expect(text(mounted)).toContain("Finish the checklist before you submit.");
    mounted.unmount();
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, {
      user: member("marketing"),
      table: { [`GET ${GAME}`]: { body: workshopGame({ checklist: done }) } },
    });
    await settleConsole();
    expect(button("Submit for curation")!.disabled).toBe(true);
  });

  it("a refusal as checklist_incomplete still reloads the game", async () => {
    let loads = 0;
    mounted = await mount({ name: "workshop.game", id: GAME_ID }, {
      table: {
        [`GET ${GAME}`]: () => {
          loads++;
          return { body: workshopGame({ status: "changes_requested", checklist: done }) };
        },
        [`POST ${GAME}/submit`]: failure(409, "checklist_incomplete"),
      },
    });
    await settleConsole();
    expect(text(mounted)).toContain("Changes were requested. Fix them, then submit again.");
    await press("Submit for curation");
    const confirm = document.querySelector<HTMLButtonElement>("dialog[open] .vx-btn-primary")!;
    await act(async () => confirm.click());
    await settleConsole();
    expect(document.querySelector("dialog[open]")).toBeNull();
    expect(loads).toBe(2);
    expect(mounted.container.querySelector(".ws-checklist .vx-notice.is-error")!.textContent).toBe("Finish the checklist before you submit.");
  });
});

describe("charter", () => {
  it("signs once all seven are ticked, with the loaded version", async () => {
    mounted = await mount({ name: "workshop.game", id: GAME_ID, tab: "charter" }, {
      user: member("developer"),
      table: {
        [`GET ${GAME}`]: { body: workshopGame() },
        "GET /charter/current": { body: CHARTER },
        [`POST ${GAME}/charter`]: { status: 204 },
      },
    });
    await settleConsole();
    const sign = button("Sign charter v3")!;
    expect(sign.disabled).toBe(true);
    const boxes = [...mounted.container.querySelectorAll<HTMLInputElement>(".ws-commitments input[type=checkbox]")];
    expect(boxes).toHaveLength(7);
    for (const box of boxes) await act(async () => box.click());
    expect(button("Sign charter v3")!.disabled).toBe(false);
    await press("Sign charter v3");
    expect(sent(mounted, `POST ${GAME}/charter`)).toEqual([{ version: "3", commitments: [true, true, true, true, true, true, true] }]);
  });

  it("a marketing member reads the commitments without the right to sign", async () => {
    mounted = await mount({ name: "workshop.game", id: GAME_ID, tab: "charter" }, {
      user: member("marketing"),
      table: { [`GET ${GAME}`]: { body: workshopGame() }, "GET /charter/current": { body: CHARTER } },
    });
    await settleConsole();
    expect(text(mounted)).toContain("Only the studio owner or a creator with publishing rights can sign.");
    expect([...mounted.container.querySelectorAll<HTMLInputElement>(".ws-commitments input")].every((b) => b.disabled)).toBe(true);
  });
});

describe("recipe", () => {
  it("starts with Code, Art and Audio and sends only what was given", async () => {
    mounted = await mount({ name: "workshop.game", id: GAME_ID, tab: "recipe" }, {
      table: {
        [`GET ${GAME}`]: { body: workshopGame() },
        "GET /tools": { body: TOOLS },
        [`PUT ${GAME}/recipe`]: (r) => ({ body: { entries: [], ...(r.body as object) } }),
      },
    });
    await settleConsole();
    const legends = [...mounted.container.querySelectorAll(".ws-recipe-row legend")].map((l) => l.textContent);
    expect(legends).toEqual(["Part 1", "Part 2", "Part 3"]);
    await submit(mounted);
    expect(mounted.container.querySelectorAll(".vx-field-error").length).toBe(3);
    expect(calls(mounted)).not.toContain(`PUT ${GAME}/recipe`);
  });

  it("a tool typed under Another tool becomes a normal choice after the save", async () => {
    const NEW_TOOL = "0a000009-0000-4000-8000-000000000009";
    mounted = await mount({ name: "workshop.game", id: GAME_ID, tab: "recipe" }, {
      table: {
        [`GET ${GAME}`]: {
          body: workshopGame({
            recipe: { entries: [{ domain: "art", tool: TOOLS.items[0], tool_version: "2", level: "assisted", human_part: "We painted." }] },
          }),
        },
        "GET /tools": { body: TOOLS },
        [`PUT ${GAME}/recipe`]: {
          body: {
            entries: [{ domain: "art", tool: { id: NEW_TOOL, slug: "inkling", name: "Inkling", vendor: null, category: null }, tool_version: "2", level: "assisted", human_part: "We painted." }],
          },
        },
      },
    });
    await settleConsole();
    const row = mounted.container.querySelector(".ws-recipe-row")!;
    const tool = row.querySelector<HTMLSelectElement>("select[id$=-tool]")!;
    expect(tool.value).toBe(TOOL_ART);
    await act(async () => {
      tool.value = "__other__";
      tool.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await type(mounted, row.querySelector("input[id$=-name]")!.id, " Inkling ");
    await type(mounted, "ws-team", "3");
    await type(mounted, "ws-hours", "12,5");
    await submit(mounted);
    expect(sent(mounted, `PUT ${GAME}/recipe`)).toEqual([{
      entries: [{ domain: "art", tool_name: "Inkling", tool_version: "2", level: "assisted", human_part: "We painted." }],
      team_size: 3,
      time_spent_hours: 12.5,
    }]);
    expect(text(mounted)).toContain("Saved.");
    expect(row.querySelector<HTMLSelectElement>("select[id$=-tool]")!.value).toBe(NEW_TOOL);
    expect(row.querySelector("input[id$=-name]")).toBeNull();
  });
});
