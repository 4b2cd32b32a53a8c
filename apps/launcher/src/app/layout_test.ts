import { describe, expect, it } from "vitest";

describe("test harness", () => {
  it("runs tests beside the code", () => {
    expect([1, 2, 3].map((n) => n * 2)).toEqual([2, 4, 6]);
  });
});
