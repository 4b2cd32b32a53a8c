import { describe, expect, it } from "vitest";
import { bundle } from "../i18n/bundle";
import { LOCALES } from "../i18n/locales";
import { ApiContractError, ApiError, ApiNetworkError } from "./errors";
import { describeError } from "./describe_error";

const localized = Object.assign(new Error("Espace disque insuffisant."), { name: "LocalizedError" });

describe("describeError", () => {
  // Each row: the error, then the English text and whether other locales show
  // their own catalogue text (true) or the generic sentence (false).
  const cases: [string, unknown, string, "catalogue" | "generic" | "same"][] = [
    ["network", new ApiNetworkError(new TypeError("x")), "Can't reach Velmarix. Your installed games still work.", "catalogue"],
    ["known code", new ApiError(404, "not_found", "No game called ember-run."), "This game isn't available right now.", "catalogue"],
    ["price code", new ApiError(422, "price_below_minimum", "Too cheap."), "Minimum price is €3, or make it free.", "catalogue"],
    ["unknown code", new ApiError(409, "slug_taken", "That address is taken."), "That address is taken.", "generic"],
    ["no usable body", new ApiError(500, "internal", "Request failed (500)."), "Request failed (500).", "generic"],
    ["contract", new ApiContractError("GET /me", "id: Required"), "Response of GET /me does not match the contract: id: Required", "generic"],
    ["parser", new SyntaxError("Unexpected token < in JSON at position 0"), "Unexpected token < in JSON at position 0", "generic"],
    ["program error", new TypeError("Cannot read properties of undefined (reading 'items')"), "Cannot read properties of undefined (reading 'items')", "generic"],
    ["error without text", new Error(""), "Something went wrong.", "generic"],
    ["translated", localized, "Espace disque insuffisant.", "same"],
    ["not an error", "boom", "Something went wrong.", "generic"],
  ];

  it.each(cases)("%s in English", (_label, error, english) => {
    expect(describeError(error, bundle("en"))).toBe(english);
  });

  it.each(cases.flatMap(([label, error, english, rule]) => (["fr", "es", "de"] as const).map((locale) => [label, locale, error, english, rule] as const)))(
    "%s in %s",
    (_label, locale, error, english, rule) => {
      const b = bundle(locale);
      const text = describeError(error, b);
      if (rule === "generic") expect(text).toBe(b.t.store.genericError);
      else if (rule === "same") expect(text).toBe(english);
      else {
        expect(text).not.toBe(english);
        expect(text).not.toBe(b.t.store.genericError);
      }
    },
  );

  it.each<[number, string]>([
    [845, "Too many attempts. Try again in 15 min."],
    [900, "Too many attempts. Try again in 15 min."],
    [901, "Too many attempts. Try again in 16 min."],
    [20, "Too many attempts. Try again in 1 min."],
    [0, "Too many attempts. Try again in 1 min."],
    [3600, "Too many attempts. Try again in 1 h."],
  ])("a lock-out of %i s is told in whole minutes, rounded up", (seconds, text) => {
    expect(describeError(new ApiError(429, "rate_limited", "wait", undefined, undefined, seconds), bundle("en"))).toBe(text);
  });

  it("tells a busy service in the interface language, not in the service's English", () => {
    const texts = new Set<string>();
    for (const { code } of LOCALES) {
      const b = bundle(code);
      const text = describeError(new ApiError(503, "service_busy", "the service is busy with another change"), b);
      expect(text).toBe(b.t.launcher.native.service_busy);
      texts.add(text);
    }
    expect(texts.size).toBe(LOCALES.length);
  });

  it("gives the catalogue's not-found text whatever the service says, in every locale", () => {
    for (const { code } of LOCALES) {
      const b = bundle(code);
      expect(describeError(new ApiError(404, "not_found", "anything"), b)).toBe(b.labels.ERRORS.unavailable);
    }
  });
});
