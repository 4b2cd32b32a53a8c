import { describe, expect, it } from "vitest";
// The service trims and judges blank texts by the same table.
import blankTexts from "../../../../testdata/blank_text/cases.json";
import { trimText, trimmed } from "./fields";

describe("blank texts", () => {
  it.each(blankTexts.cases.map((c) => [c.what, c.text, c.trimmed] as const))(
    "%s: trimmed as the service trims it",
    (_what, text, expected) => {
      expect(trimText(text)).toBe(expected);
    },
  );

  it("refuses a required text in which nothing shows", () => {
    const required = trimmed(1, 80);
    expect(required.safeParse("\u200d\u0301\u3164").success).toBe(false);
    expect(required.safeParse(" Night\u00a0Ferry ").data).toBe("Night\u00a0Ferry");
  });
});
