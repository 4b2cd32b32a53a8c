import { afterEach, describe, expect, it, vi } from "vitest";
import { emitImpressions, railKey } from "./impressions";
import { randomId } from "./ids";
import { contrastRatio, paletteStyle } from "./palette";
import { handOffReferrer, takeReferrer } from "./referrer";
import { slugText, versionText, webPage } from "./slug_text";

afterEach(() => vi.unstubAllGlobals());

describe("palette", () => {
  const good = { bg: "#101010", surface: "#202020", text: "#f0f0f0", muted: "#b0b0b0", action: "#ffb000", on_action: "#101010" };

  it("computes WCAG contrast", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });

  it.each<[string, Record<string, string> | null, boolean]>([
    ["a readable palette", good, true],
    ["no palette", null, false],
    ["a colour that is not #rrggbb", { ...good, surface: "#222" }, false],
    // #777777 on white reaches 4.48: just under the line.
    ["muted text at 4.4 on the background", { ...good, bg: "#ffffff", surface: "#ffffff", text: "#000000", muted: "#777777" }, false],
    ["muted text at 4.6 on the background", { ...good, bg: "#ffffff", surface: "#ffffff", text: "#000000", muted: "#757575" }, true],
    ["text on action below 4.5", { ...good, action: "#303030", on_action: "#404040" }, false],
  ])("%s", (_name, palette, used) => {
    const style = paletteStyle(palette as never);
    expect(style !== null).toBe(used);
    if (style) expect(style).toMatchObject({ "--color-sunken": palette!.bg, "--color-line": palette!.surface, "--color-focus": palette!.text });
  });

  // The action colour is a fill under on_action; as links it is text on the
  // background and on the surface, and must read there too.
  const light = { bg: "#ffffff", surface: "#f2f2f2", text: "#111111", muted: "#595959", action: "#ffd21f", on_action: "#111111" };
  it.each<[string, Record<string, string>, string]>([
    ["a link colour that reads on both", good, good.action],
    ["#ffd21f on white (1.44)", light, light.text],
    ["a link colour that reads on the background only", { ...good, bg: "#000000", surface: "#6a4a00", action: "#ffb000" }, "#f0f0f0"],
  ])("links: %s", (_name, palette, link) => {
    const style = paletteStyle(palette as never);
    expect(style).toMatchObject({ "--color-action": palette.action, "--color-link": link });
  });

  // A neutral badge has no background of its own: its text and border sit
  // on the page's background or, on art, on the surface.
  it.each<[string, Record<string, string>, string]>([
    ["a muted colour that reads on both", light, light.muted],
    // #6e6e6e reaches 5.1 on white but only 3.7 on #dcdcdc.
    ["a muted colour that reads on the background only", { ...light, surface: "#dcdcdc", text: "#111111", muted: "#6e6e6e" }, light.text],
  ])("badges: %s", (_name, palette, badge) => {
    const style = paletteStyle(palette as never) as Record<string, string>;
    expect(style["--state-proto-fg"]).toBe(badge);
    expect(contrastRatio(style["--state-proto-fg"]!, palette.bg!)).toBeGreaterThanOrEqual(4.5);
    expect(contrastRatio(style["--state-proto-fg"]!, palette.surface!)).toBeGreaterThanOrEqual(4.5);
  });
});

describe("texts from slugs and versions", () => {
  it.each([
    ["ember-run", "ember run"],
    ["a--b__c++d..e", "a b c d e"],
    ["caf%C3%A9-noir", "café noir"],
    ["bad%E0%A4%A", "bad%E0%A4%A"],
    ["---", ""],
    ["x".repeat(120), "x".repeat(100)],
  ])("%s reads as %j", (slug, text) => expect(slugText(slug)).toBe(text));

  it.each([["V1.2", "v1.2"], ["v1.2", "v1.2"], ["1.2", "v1.2"], ["vv1", "vv1"]])("version %s shows as %s", (version, shown) =>
    expect(versionText(version)).toBe(shown));

  it("builds web pages without a doubled slash and with the slug escaped", () => {
    expect(webPage("https://velmarix.test//", "/studio/", "night owl")).toBe("https://velmarix.test/studio/night%20owl");
    expect(webPage("https://velmarix.test", "/g/", "ember-run")).toBe("https://velmarix.test/g/ember-run");
  });
});

describe("referrer hand-off", () => {
  it.each<[string, string, number, object]>([
    ["the same slug within 30 s", "ember-run", 30_000, { referrer_type: "slot", slot: "picked" }],
    ["the same slug after 31 s", "ember-run", 31_000, { referrer_type: "direct" }],
    ["another slug", "ashen-road", 1_000, { referrer_type: "direct" }],
  ])("%s", (_name, slug, after, referrer) => {
    handOffReferrer("ember-run", { referrer_type: "slot", slot: "picked" }, 1_000_000);
    expect(takeReferrer(slug, 1_000_000 + after)).toEqual(referrer);
    // The slot is emptied by every game page.
    expect(takeReferrer("ember-run", 1_000_000 + after)).toEqual({ referrer_type: "direct" });
  });
});

describe("impressions", () => {
  it("report each game with its position, the rail kind as the service names it, and one list id", () => {
    const emitted: unknown[] = [];
    const rail = { id: "picked", kind: "picked" as const, games: [{ id: "a" }, { id: "b" }] };
    emitImpressions(rail, (name, props, ids) => emitted.push([name, props, ids]), "list-1");
    expect(emitted).toEqual([
      ["game.impressed", { slot: "picked", slot_kind: "curated", position: 0, list_id: "list-1" }, { game_id: "a" }],
      ["game.impressed", { slot: "picked", slot_kind: "curated", position: 1, list_id: "list-1" }, { game_id: "b" }],
    ]);
    expect(railKey(rail)).toBe("picked|a|b");
  });

  it("make list ids without a UUID generator", () => {
    vi.stubGlobal("crypto", {});
    expect(randomId("l", () => 1_700_000_000_000)).toMatch(/^l-loyw3v28-[0-9a-z]{8}$/);
  });
});
