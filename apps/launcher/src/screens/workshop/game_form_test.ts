import { describe, expect, it } from "vitest";
import { emptyGameForm, gameFormFrom, parseDescriptors, parsePrice, priceText, toggleMode, validateGameForm } from "./game_form";
import { workshopGame } from "./testing/fixtures";

const valid = { ...emptyGameForm(), title: "Ember Run", short_description: "Run.", genre: "Puzzle", session_minutes: "25" };

describe("price", () => {
  it.each<[string, number | null]>([
    ["6,5", 650],
    ["6.99", 699],
    [" 3 ", 300],
    ["", 0],
    ["0", 0],
    ["99999.99", 9_999_999],
    ["6.999", null],
    ["100000", null],
    ["-1", null],
    ["1,5,0", null],
    ["€3", null],
    ["3.", null],
  ])("%j reads as %s", (text, cents) => {
    expect(parsePrice(text)).toBe(cents);
  });

  it.each<[string, string | undefined]>([
    ["2.99", "minimumPrice"],
    ["0", undefined],
    ["", undefined],
    ["3", undefined],
    ["6.999", "priceInvalid"],
  ])("%j in the form gives %s", (price, problem) => {
    expect(validateGameForm({ ...valid, price }).errors.price).toBe(problem);
  });

  it.each([[600, "6"], [699, "6.99"], [650, "6.50"], [0, "0"]])("%i cents show as %s", (cents, text) => {
    expect(priceText(cents)).toBe(text);
  });
});

describe("session length", () => {
  it.each([["0"], ["601"], ["1.5"], ["ten"], [""], ["-5"]])("%j fails", (session_minutes) => {
    expect(validateGameForm({ ...valid, session_minutes }).errors.session_minutes).toBe("sessionInvalid");
  });

  it("accepts a whole number with spaces around it", () => {
    expect(validateGameForm({ ...valid, session_minutes: " 45 " }).parsed?.session_minutes).toBe(45);
  });
});

describe("the whole form", () => {
  it("reports every failing field in one pass and parses nothing", () => {
    const result = validateGameForm({ ...emptyGameForm(), title: "  ", modes: [], price: "2" });
    expect(result.errors).toEqual({
      title: "required",
      short_description: "required",
      genre: "required",
      session_minutes: "sessionInvalid",
      modes: "modesRequired",
      price: "minimumPrice",
    });
    expect(result.parsed).toBeNull();
  });

  it("trims the texts and reads the descriptors", () => {
    const parsed = validateGameForm({ ...valid, title: "  Ember Run ", price: "6,5", rating: " mild horror, , violence ," }).parsed;
    expect(parsed).toEqual({
      title: "Ember Run",
      short_description: "Run.",
      genre: "Puzzle",
      session_minutes: 25,
      modes: ["solo"],
      price_cents: 650,
      currency: "EUR",
      content_rating: { descriptors: ["mild horror", "violence"] },
    });
  });

  // The service calls the same characters blank and refuses such texts.
  it.each([
    ["no-break spaces", "\u00A0\u00A0"],
    ["ideographic spaces", "\u3000"],
    ["em spaces", "\u2003\u2003"],
    ["zero-width spaces", "\u200B\u200B"],
    ["byte-order marks", "\uFEFF"],
    ["a mix", " \u200B\u00A0\t\uFEFF\u3000"],
  ])("takes a text of %s alone as blank", (_label, blank) => {
    const result = validateGameForm({ ...valid, title: blank, short_description: blank, genre: blank, rating: `${blank},x` });
    expect(result.errors).toEqual({ title: "required", short_description: "required", genre: "required" });
    expect(parseDescriptors(`${blank}, ${blank}Ash${blank} ,`)).toEqual(["Ash"]);
  });

  it("keeps the first twelve of thirteen descriptors, and none of commas and spaces", () => {
    const thirteen = Array.from({ length: 13 }, (_, i) => `d${i + 1}`).join(",");
    expect(parseDescriptors(thirteen)).toEqual(Array.from({ length: 12 }, (_, i) => `d${i + 1}`));
    expect(parseDescriptors(" , ,, ")).toEqual([]);
  });

  it("fills from a game the way the member typed it", () => {
    expect(gameFormFrom(workshopGame({ price_cents: 1000, modes: ["multi", "solo"] }))).toEqual({
      title: "Ember Run",
      short_description: "Run through embers.",
      genre: "Puzzle",
      session_minutes: "25",
      modes: ["multi", "solo"],
      price: "10",
      rating: "mild horror, violence",
    });
  });

  it("adds a ticked mode once and removes an unticked one", () => {
    expect(toggleMode(["solo"], "solo", true)).toEqual(["solo"]);
    expect(toggleMode(["solo"], "multi", true)).toEqual(["solo", "multi"]);
    expect(toggleMode(["solo", "multi"], "solo", false)).toEqual(["multi"]);
  });
});
