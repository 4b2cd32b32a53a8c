import { describe, expect, it } from "vitest";
import { openableAddress, serviceWebAddress } from "./web_address";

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

describe("openable address", () => {
  it.each([
    ["https://pay.example/checkout?id=1", false, "https://pay.example/checkout?id=1"],
    ["http://pay.example/checkout", false, null],
    ["http://localhost:3000/checkout", true, "http://localhost:3000/checkout"],
    ["HTTPS://Pay.Example/x", false, "https://pay.example/x"],
    ["https://a:b@pay.example/", false, null],
    ["javascript:alert(1)", true, null],
    ["file:///etc/passwd", true, null],
  ])("%s local=%s", (address, local, expected) => {
    expect(openableAddress(address, local)).toBe(expected);
  });
});
