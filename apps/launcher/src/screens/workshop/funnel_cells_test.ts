import { describe, expect, it } from "vitest";
import { bundle } from "../../i18n/bundle";
import { cellOf, type FigureKind } from "./funnel_cells";
import { recipe } from "./testing/fixtures";
import { addedRow, checkRecipe, MAX_RECIPE_ROWS, parseRecipeNumber, rowsFromRecipe, toolChoices, type RecipeRow } from "./recipe_form";

const en = bundle("en");

describe("funnel cells", () => {
  it.each<[FigureKind, number | null, string | "hidden"]>([
    ["count", 12345, "12,345"],
    ["count", null, "—"],
    ["rate", 0.256, "26%"],
    ["rate", null, "hidden"],
    ["median", 5400, "1 h 30 min"],
    ["median", null, "hidden"],
    ["money", -1234, "-€12.34"],
    ["money", 5000, "€50"],
    ["money", null, "—"],
    ["cost", 249.6, "€2.50"],
    ["cost", 300.2, "€3"],
    ["cost", null, "—"],
    ["roas", 1.5, "1.50"],
    ["roas", null, "—"],
  ])("%s %s reads %s", (kind, value, shown) => {
    const cell = cellOf(kind, value, en);
    expect("hidden" in cell ? "hidden" : cell.text).toBe(shown);
  });

  it("the coverage sentence leaves the share out when there is none", () => {
    const c = en.t.workshop.campaigns;
    expect(c.coverage("3", "10", null)).toBe(
      "Attribution coverage: 3 of 10 clicks with consent. Without consent, only the click and the visit are counted.",
    );
    expect(c.coverage("3", "10", "30%")).toMatch(/^Attribution coverage: 30%, 3 of 10 clicks/);
  });
});

describe("recipe rows", () => {
  const row = (over: Partial<RecipeRow>): RecipeRow => ({ key: 1, domain: "code", tool: "", otherName: "", version: "", level: "human", humanPart: "Did it.", ...over });

  it("an empty recipe starts with code, art and audio; a new row takes the first unused domain, else other", () => {
    const rows = rowsFromRecipe(recipe({ entries: [] }));
    expect(rows.map((r) => r.domain)).toEqual(["code", "art", "audio"]);
    expect(addedRow(rows).domain).toBe("music");
    const all = ["code", "art", "audio", "music", "writing", "game_design", "voice", "animation", "other"].map((domain, key) => row({ key, domain: domain as RecipeRow["domain"] }));
    expect(addedRow(all).domain).toBe("other");
    expect(MAX_RECIPE_ROWS).toBe(32);
  });

  it("lists the tool choices once each, the first occurrence winning", () => {
    const tool = (id: string, name: string) => ({ id, slug: id, name, vendor: null, category: null });
    expect(toolChoices("No tool", [tool("a", "Alpha"), tool("b", "Beta")], [tool("b", "Beta old"), tool("c", "Gamma")], "Another tool…")).toEqual([
      { value: "", label: "No tool" },
      { value: "a", label: "Alpha" },
      { value: "b", label: "Beta" },
      { value: "c", label: "Gamma" },
      { value: "__other__", label: "Another tool…" },
    ]);
  });

  it.each<[string, boolean, number | undefined | "bad"]>([
    ["", true, undefined],
    [" 3 ", true, 3],
    ["0", true, "bad"],
    ["2.5", true, "bad"],
    ["12,5", false, 12.5],
    ["0", false, 0],
    ["-1", false, "bad"],
    ["lots", false, "bad"],
    ["Infinity", false, "bad"],
  ])("the number %j (whole: %s) reads %s", (text, whole, expected) => {
    const read = parseRecipeNumber(text, whole);
    expect(read.ok ? read.value : "bad").toEqual(expected);
  });

  it("refuses no rows at all before anything else, and marks each failing row", () => {
    expect(checkRecipe({ rows: [], story: "", team: "x", hours: "" }).errors).toEqual({ form: "empty", rows: {} });
    const checked = checkRecipe({
      rows: [row({ key: 1, humanPart: " " }), row({ key: 2, tool: "__other__", otherName: "  " }), row({ key: 3 })],
      story: "",
      team: "",
      hours: "",
    });
    expect(checked.body).toBeNull();
    expect(checked.errors.rows).toEqual({ 1: { humanPart: true }, 2: { toolName: true } });
  });

  // The service trims a proposed tool's name with the same rule, and refuses one of blank characters alone.
  it.each([
    ["zero-width spaces", "\u200B\u200B"],
    ["a mix", " \u200B\u00A0\t\uFEFF"],
  ])("takes a proposed tool name or a human part of %s alone as blank, and trims them from one", (_label, blank) => {
    const values = (otherName: string) => ({ rows: [row({ tool: "__other__", otherName })], story: "", team: "", hours: "" });
    expect(checkRecipe(values(blank)).errors.rows).toEqual({ 1: { toolName: true } });
    const human = checkRecipe({ rows: [row({ humanPart: blank })], story: "", team: "", hours: "" });
    expect(human.errors.rows).toEqual({ 1: { humanPart: true } });
    expect(checkRecipe(values(`${blank}Loom${blank}`)).body?.entries).toEqual([
      { domain: "code", tool_name: "Loom", level: "human", human_part: "Did it." },
    ]);
  });

  it("sends a chosen tool by id, no tool by nothing, and the story only when written", () => {
    const checked = checkRecipe({
      rows: [row({ tool: "t1", version: " 2 " }), row({ key: 2, domain: "art", level: "generated", humanPart: " Framed it. " })],
      story: "  Once.  ",
      team: "",
      hours: "",
    });
    expect(checked.body).toEqual({
      entries: [
        { domain: "code", tool_id: "t1", tool_version: "2", level: "human", human_part: "Did it." },
        { domain: "art", level: "generated", human_part: "Framed it." },
      ],
      story: "Once.",
    });
  });
});
