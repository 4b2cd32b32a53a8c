// Text that users wrote, in the browser: long words without spaces wrap inside
// their column instead of running over the next one, a quoted text in a
// button sits against its quotes, and right-to-left names keep to their place
// in the interface's sentences.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import {
  gamePage, gameRow, OTHER_GAME_ID, playerPage, playerRow, proPage, proReview, studioPage, studioRow,
} from "../src/screens/admin/testing/fixtures";
import { curationFile, GAME_ID, gameState } from "../src/screens/curation/testing/fixtures";
import { gameDetail, searchPage, summary } from "../src/screens/store/testing/api_fixtures";
import type { ApiTable } from "./fake_api";
import { settledView, useHarness } from "./harness";

const harness = useHarness();
const FILE = `/v1/curation/games/${GAME_ID}`;

async function open(api: ApiTable, hash: string, roles = ["player"]) {
  const session = await harness.open({
    model: { session: signedIn({ user: { ...signedInUser()!, roles } }) },
    api,
    viewport: { width: 1024, height: 700 },
  });
  await harness.ready(session.page, hash);
  return session.page;
}

const pageOverflow = (page: Page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

/** Whether the element's box lies within its container's, horizontally. */
function within(page: Page, inner: string, outer: string) {
  return page.evaluate(
    ({ inner, outer }) => {
      const a = document.querySelector(inner)!.getBoundingClientRect();
      const b = document.querySelector(outer)!.getBoundingClientRect();
      return a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
    },
    { inner, outer },
  );
}

describe("long words", () => {
  it("a 160-character short description stays in the file's main column, clear of the decision form", async () => {
    const file = curationFile("in_review");
    const long = { ...file, game: { ...file.game, short_description: "S".repeat(160), title: "T".repeat(80) } };
    const page = await open(
      { [`POST ${FILE}/review`]: { body: gameState("in_review") }, [`GET ${FILE}`]: { body: long } },
      `#/curation/${GAME_ID}`,
      ["player", "curator"],
    );
    await page.waitForSelector(".cu-aside form");
    const short = ".cu-main .cu-panel p.vx-user-block";
    expect(await page.textContent(short)).toBe("S".repeat(160));
    expect(await within(page, short, ".cu-main")).toBe(true);
    // The button is the element under its own middle: nothing runs over it
    // (looked at once the page has come in, with the button in view).
    await settledView(page);
    const hit = await page.evaluate(() => {
      const button = [...document.querySelectorAll<HTMLButtonElement>(".cu-aside button")].find((b) => b.textContent === "Review decision")!;
      button.scrollIntoView({ block: "center" });
      const r = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    expect(hit).toBe(true);
    expect(await pageOverflow(page)).toBeLessThanOrEqual(0);
  });

  it("a long search text wraps on the results line", async () => {
    const q = "q".repeat(100);
    const page = await open({ "GET /v1/games": { body: searchPage([summary(1)], "q-long") } }, `#/browse?q=${q}`);
    await page.waitForSelector(".st-results-line:has-text('1 game for')");
    expect(await within(page, ".st-results-line", ".st-results-head")).toBe(true);
    expect(await pageOverflow(page)).toBeLessThanOrEqual(0);
  });
});

describe("quoted text in a button", () => {
  it("the search text sits against its quotes, with no gap between the runs of the label", async () => {
    const page = await open({ "GET /v1/games": { body: searchPage([], "q-none") } }, "#/browse?q=zzqqxx&session=lt15");
    const button = page.locator(".st-empty-actions button", { hasText: "Search all games for" });
    await button.waitFor();
    expect(await button.textContent()).toBe("Search all games for \u201czzqqxx\u201d");
    // The space between the opening quote and the first letter of the text,
    // and between the last letter and the closing quote, in pixels.
    const gaps = await button.evaluate((el) => {
      const bdi = el.querySelector("bdi")!;
      const edge = (node: Node, at: number) => {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        return range.getBoundingClientRect();
      };
      const before = bdi.previousSibling!;
      const after = bdi.nextSibling!;
      const inner = bdi.firstChild!;
      const open = edge(before, before.nodeValue!.length - 1);
      const close = edge(after, 0);
      const first = edge(inner, inner.nodeValue!.indexOf("z"));
      const last = edge(inner, inner.nodeValue!.lastIndexOf("x"));
      return [Math.round(first.left - open.right), Math.round(close.left - last.right)];
    });
    expect(gaps).toEqual([0, 0]);
  });
});

describe("right-to-left text", () => {
  it("a Hebrew studio name keeps before the session length on a card, and a search text stays between its quotes", async () => {
    const studio = "סטודיו";
    const game = summary(1, { studio });
    const page = await open({ "GET /v1/games": { body: searchPage([game], "q-rtl") } }, `#/browse?q=${encodeURIComponent(studio + " 12")}`);
    await page.waitForSelector(".st-results-line:has-text('1 game for')");
    // On the card: "{studio} · {n} min", the name on the left of the minutes as written.
    const order = await page.evaluate((name) => {
      const sub = document.querySelector(".st-results .vx-card-subtitle")!;
      const text = sub.textContent!;
      const walker = document.createTreeWalker(sub, NodeFilter.SHOW_TEXT);
      const rects: Record<string, number> = {};
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const value = node.nodeValue ?? "";
        for (let i = 0; i < value.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const ch = value[i]!;
          if (ch === name[0] || /\d/.test(ch)) rects[/\d/.test(ch) ? "digit" : "name"] ??= range.getBoundingClientRect().left;
        }
      }
      return { text, nameLeftOfDigits: rects.name! < rects.digit! };
    }, studio);
    expect(order.text).toBe(`${studio} · ${game.session_minutes} min`);
    expect(order.nameLeftOfDigits).toBe(true);
    // On the results line, the search text sits in its own isolated run.
    const isolated = await page.evaluate(() => {
      const el = [...document.querySelectorAll(".st-results-line bdi")][0];
      return el ? [el.textContent, getComputedStyle(el).unicodeBidi] : null;
    });
    expect(isolated).toEqual([`${studio} 12`, "isolate"]);
  });
});

// Every administration table that shows users' text, with a long word and a
// right-to-left name ending in digits in it.
const LONG = "W".repeat(90);
const RTL = "סטודיו 12";

describe("administration tables", () => {
  it.each([
    { table: "games", hash: "#/admin/games", key: "GET /v1/admin/games", body: gamePage([gameRow(LONG, null), gameRow(RTL, 3, { id: OTHER_GAME_ID })], null) },
    { table: "players", hash: "#/admin/players", key: "GET /v1/admin/players", body: playerPage([playerRow(LONG), playerRow(RTL, { id: "player-2" })], null) },
    { table: "studios", hash: "#/admin/studios", key: "GET /v1/admin/studios", body: studioPage([studioRow(LONG), studioRow(RTL, { id: OTHER_GAME_ID })], null) },
    {
      table: "pro-requests",
      hash: "#/admin/pro-requests?status=received",
      key: "GET /v1/admin/pro-access-requests",
      body: proPage([proReview(LONG, "received", { message: LONG }), proReview(RTL, "received", { id: OTHER_GAME_ID, message: `${RTL}!` })], null),
    },
  ])("$table: a long word wraps inside its cell, and a right-to-left name keeps its direction to itself", async ({ table, hash, key, body }) => {
    const page = await open({ [key]: { body } }, hash, ["player", "admin"]);
    const selector = `table[data-table="${table}"]`;
    await page.waitForSelector(`${selector} tbody tr:nth-child(2)`);
    const found = await page.evaluate(
      ({ selector, long, rtl }) => {
        const tableElement = document.querySelector(selector)!;
        const box = tableElement.closest(".vx-table-wrap")!;
        // Each text node that holds the name: what keeps it apart from the rest of its cell (a cell is
        // a paragraph of its own, so a name alone in its cell needs nothing more).
        const walker = document.createTreeWalker(tableElement, NodeFilter.SHOW_TEXT);
        const names: string[] = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.nodeValue?.includes(rtl)) continue;
          let isolatedBy = "none";
          for (let el = node.parentElement; el && el !== tableElement; el = el.parentElement) {
            const bidi = getComputedStyle(el).unicodeBidi;
            if (el.tagName === "TD") {
              // Every cell isolates (the browser's own style); one in plain-text mode also takes its text's direction.
              if (bidi === "plaintext") isolatedBy = "td plaintext";
              else if (el.textContent!.trim() === node.nodeValue.trim()) isolatedBy = "alone in its cell";
              break;
            }
            if (bidi === "isolate" || bidi === "plaintext") {
              isolatedBy = `${el.tagName.toLowerCase()} ${bidi}`;
              break;
            }
          }
          names.push(isolatedBy);
        }
        // The table may be wider than its box (the box scrolls), but no cell of the long word takes half of it.
        const cells = [...tableElement.querySelectorAll("td")].filter((td) => td.textContent!.includes(long));
        const widest = Math.max(...cells.map((td) => td.getBoundingClientRect().width));
        return { cells: cells.length, narrow: widest <= box.clientWidth / 2, names };
      },
      { selector, long: LONG, rtl: RTL },
    );
    expect(found.cells).toBeGreaterThan(0);
    expect(found.narrow).toBe(true);
    expect(found.names.length).toBeGreaterThan(0);
    expect(found.names.filter((n) => n === "none")).toEqual([]);
    expect(await pageOverflow(page)).toBeLessThanOrEqual(0);
  });
});

// Sentences built from users' text that end up in attributes: the text sits
// between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE.
describe("attribute texts", () => {
  const title = "ספינה 2";
  const genre = "הרפתקה";
  const game = gameDetail(1, {}, { title, slug: "rtl-game", genre });
  it.each([
    { place: "the key art's text", selector: ".st-game-art img.vx-cover-img", attribute: "alt", text: `Key art of \u2068${title}\u2069` },
    { place: "the genre link's tooltip", selector: ".st-game a[title^='More']", attribute: "title", text: `More \u2068${genre}\u2069 games` },
  ])("$place", async ({ selector, attribute, text }) => {
    const page = await open({ "GET /v1/games/rtl-game": { body: game } }, "#/g/rtl-game");
    await page.waitForSelector(selector, { state: "attached" });
    expect(await page.getAttribute(selector, attribute)).toBe(text);
  });
});
