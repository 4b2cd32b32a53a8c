import { describe, expect, it } from "vitest";
import { openableAddress } from "./external_link";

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
