import { describe, expect, it } from "vitest";
import { serviceWebAddress } from "./web_address";

describe("service web address", () => {
  it.each([
    ["https://velmarix.test", "production", "studio/forge", "https://velmarix.test/studio/forge"],
    ["https://velmarix.test/some/base/", "production", "/admin", "https://velmarix.test/admin"],
    ["http://localhost:3000", "local", "/admin", "http://localhost:3000/admin"],
    ["http://localhost:3000", "production", "/admin", null],
    ["http://localhost:3000", null, "/admin", null],
    ["https://user:pw@velmarix.test", "production", "/admin", null],
    ["javascript:alert(1)", "local", "/admin", null],
    ["not an address", "production", "/admin", null],
  ])("%s (%s) %s", (webUrl, env, path, expected) => {
    expect(serviceWebAddress({ webUrl, env: { env } }, path)).toBe(expected);
  });
});
