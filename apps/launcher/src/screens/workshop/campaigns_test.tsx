// @vitest-environment jsdom
// The Campaigns and Stats tabs.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { failure, mountConsole, settleConsole, type MountedConsole, type ServiceHandler } from "../../navigation/testing/console_test_host";
import { WorkshopScreen } from "./workshop_screen";
import { campaign, campaignList, funnel, funnelRow, GAME_ID, member, stats, workshopGame } from "./testing/fixtures";

let mounted: MountedConsole | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.unstubAllGlobals();
});

const GAME = `/workshop/games/${GAME_ID}`;
const text = () => mounted!.container.textContent ?? "";
const button = (label: string) =>
  [...mounted!.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
const sent = (key: string) => mounted!.requests.filter((r) => `${r.method} ${r.path}` === key).map((r) => r.body);
const cells = (table: string) =>
  [...mounted!.container.querySelectorAll(`#${table} tbody tr`)].map((tr) => [...tr.children].map((c) => c.textContent));

async function open(tab: "campaigns" | "stats", table: Record<string, ServiceHandler>, game = workshopGame()) {
  mounted = await mountConsole({ name: "workshop.game", id: GAME_ID, tab }, () => <WorkshopScreen />, {
    user: member("marketing"),
    table: { [`GET ${GAME}`]: { body: game }, ...table },
  });
  await settleConsole();
}

async function type(selector: string, value: string) {
  const input = mounted!.container.querySelector<HTMLInputElement>(selector)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("campaigns", () => {
  it("a funnel with the organic row alone shows its panel and table rows", async () => {
    await open("campaigns", {
      [`GET ${GAME}/campaigns`]: { body: campaignList([]) },
      [`GET ${GAME}/funnel`]: { body: funnel([], { organic: funnelRow({ campaign_id: null, link_id: null }), coverage: { clicks: 10, clicks_with_consent: 3, coverage: null } }) },
    });
    expect(text()).toContain("No campaign yet.");
    expect(text()).toContain("Links open the store page of the game. They only work once the game is released.");
    expect([...mounted!.container.querySelectorAll(".ws-glance-title")].map((t) => t.textContent)).toEqual(["No campaign (organic)"]);
    expect(cells("ws-funnel-acquisition").map((r) => r[0])).toEqual(["No campaign (organic)"]);
    expect(text()).toContain("Attribution coverage: 3 of 10 clicks with consent.");
  });

  it("a row below the cohort hides its rates and median while its counts show", async () => {
    await open("campaigns", {
      [`GET ${GAME}/campaigns`]: { body: campaignList([]) },
      [`GET ${GAME}/funnel`]: {
        body: funnel([
          funnelRow(),
          funnelRow({ link_id: "b0000011-1111-4222-8333-444455556666", label: "Small", players: 2, d1_retention: null, d7_retention: null, d30_retention: null, median_playtime_s: null, cost_per_install_cents: 249.6, roas_net: null }),
        ]),
      },
    });
    expect(cells("ws-funnel-retention")).toEqual([
      ["Launch · Video 1", "50%", "25%", "10%", "1 h 30 min", "6", "1", "€50", "-€12.34", "—", "—", "—", "1.50"],
      ["Launch · Small", "Hidden", "Hidden", "Hidden", "Hidden", "6", "1", "€50", "-€12.34", "—", "€2.50", "—", "—"],
    ]);
    expect(cells("ws-funnel-acquisition")[1]).toEqual(["Launch · Small", "—", "—", "120", "100", "12", "40", "30", "2"]);
    const hidden = mounted!.container.querySelector("#ws-funnel-retention .ws-hidden")!;
    expect(hidden.getAttribute("title")).toBe("Hidden on purpose: fewer than 5 players.");
    expect(mounted!.container.querySelectorAll("#ws-funnel-acquisition thead .ws-imported")).toHaveLength(2);
    // The small row's retention bars are empty.
    const small = mounted!.container.querySelectorAll(".ws-glance-panel")[1]!;
    expect(small.querySelectorAll(".vx-funnel")[1]!.querySelectorAll(".vx-funnel-fill")).toHaveLength(0);
  });

  it("creates a campaign and a link with only a label, reloading both lists", async () => {
    let campaigns = 0;
    let funnels = 0;
    const one = campaign("Launch", 0);
    await open("campaigns", {
      [`GET ${GAME}/campaigns`]: () => (campaigns++, { body: campaignList([one]) }),
      [`GET ${GAME}/funnel`]: () => (funnels++, { body: funnel([]) }),
      [`POST ${GAME}/campaigns`]: { body: one },
      [`POST /workshop/campaigns/${one.id}/links`]: { body: { id: "b0000001-1111-4222-8333-444455556666", code: "x", url: "https://v/x", short_url: "https://s/x" } },
    });
    expect(text()).toContain("No link in this campaign yet.");
    await act(async () => mounted!.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
    await settleConsole();
    expect(mounted!.container.querySelector("#ws-campaign-name-error")!.textContent).toBe("This field is required.");
    await type("#ws-campaign-name", "  Winter ");
    await act(async () => mounted!.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
    await settleConsole();
    expect(sent(`POST ${GAME}/campaigns`)).toEqual([{ name: "Winter", channel: "other" }]);
    expect(mounted!.container.querySelector<HTMLInputElement>("#ws-campaign-name")!.value).toBe("");
    await type(`#ws-link-${one.id}-label`, " Trailer ");
    await type(`#ws-link-${one.id}-source`, "   ");
    await act(async () => mounted!.container.querySelector<HTMLFormElement>(".ws-new-link")!.requestSubmit());
    await settleConsole();
    expect(sent(`POST /workshop/campaigns/${one.id}/links`)).toEqual([{ label: "Trailer" }]);
    expect([campaigns, funnels]).toEqual([3, 3]);
  });

  it("copies a link and says so for two seconds", async () => {
    const written: string[] = [];
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: async (t: string) => void written.push(t) } });
    await open("campaigns", { [`GET ${GAME}/campaigns`]: { body: campaignList([campaign("Launch", 1)]) }, [`GET ${GAME}/funnel`]: { body: funnel([]) } });
    vi.useFakeTimers();
    try {
      await act(async () => button("Copy short link")!.click());
      await act(async () => undefined);
      expect(written).toEqual(["https://vx.test/c10"]);
      expect(button("Copy short link")!.textContent).toBe("Copied");
      await act(async () => vi.advanceTimersByTime(2000));
      expect(button("Copy short link")!.textContent).toBe("Copy");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a creation the service refuses keeps the name and shows why", async () => {
    await open("campaigns", {
      [`GET ${GAME}/campaigns`]: { body: campaignList([]) },
      [`GET ${GAME}/funnel`]: failure(500, "internal"),
      [`POST ${GAME}/campaigns`]: failure(403, "forbidden"),
    });
    expect(text()).toContain("Try again");
    await type("#ws-campaign-name", "Winter");
    await act(async () => mounted!.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
    await settleConsole();
    expect(mounted!.container.querySelector("form .vx-notice.is-error")!.textContent).toBe("You don't have access to this.");
    expect(mounted!.container.querySelector<HTMLInputElement>("#ws-campaign-name")!.value).toBe("Winter");
  });
});

describe("stats", () => {
  const tiles = () => [...mounted!.container.querySelectorAll(".vx-stat")].map((t) => ({
    label: t.querySelector(".vx-stat-label")!.textContent,
    hint: t.querySelector(".vx-stat-hint")?.textContent ?? null,
  }));

  it("shows the tiles with the per-player hint and the local cohort note", async () => {
    await open("stats", { [`GET ${GAME}/stats`]: { body: stats({ sample_data: true, min_cohort: 3 }) } });
    expect(tiles()).toEqual([
      { label: "Installs", hint: null },
      { label: "Sessions", hint: "5.6 per player" },
      { label: "Players", hint: null },
      { label: "Median playtime", hint: null },
      { label: "Players sharing their data", hint: null },
    ]);
    expect(text()).toContain("Sample data.");
    expect(text()).toContain("1 h 2 min");
    expect(text()).toContain("42%");
    expect(text()).toContain("Cohort threshold in this environment: 3.");
  });

  it("without players or withheld figures shows dashes with their reason and no per-player hint", async () => {
    await open("stats", {
      [`GET ${GAME}/stats`]: { body: stats({ players: 0, sessions: 0, median_playtime_seconds: null, consent_coverage: null, min_cohort: 10 }) },
    });
    expect(tiles().map((t) => t.hint)).toEqual([null, null, null, "Not enough players yet (minimum 10)", "Not enough players yet (minimum 10)"]);
    expect(text()).not.toContain("Cohort threshold");
  });
});
