import { describe, expect, it } from "vitest";
import { checkStudioLink, isValidLinkSet, isWebsiteHost, priceCents, videoIdFromText } from "./input_rules";
import type { LinkKind } from "./values";

describe("price rule", () => {
  it.each([
    [0, true],
    [300, true],
    [4999, true],
    [1, false],
    [299, false],
    [2.5, false],
    [-300, false],
  ])("%s cents valid=%s", (cents, valid) => {
    const result = priceCents.safeParse(cents);
    expect(result.success).toBe(valid);
  });

  it("refuses a price below the minimum with the minimum-price sentence", () => {
    const result = priceCents.safeParse(299);
    expect(result.error?.issues[0]?.message).toBe("Minimum price is €3, or make it free.");
  });
});

describe("studio link rule", () => {
  it.each<[LinkKind, string, string]>([
    ["website", "  https://Studio.EXAMPLE.org/About#team ", "https://studio.example.org/About"],
    ["website", "https://studio.example.org", "https://studio.example.org/"],
    ["youtube", "https://m.youtube.com/@studio", "https://m.youtube.com/@studio"],
    ["youtube", "https://youtu.be/abc", "https://youtu.be/abc"],
    ["linkedin", "https://fr.linkedin.com/company/x", "https://fr.linkedin.com/company/x"],
    ["itch", "https://studio.itch.io/game", "https://studio.itch.io/game"],
    ["x", "https://twitter.com/studio", "https://twitter.com/studio"],
  ])("accepts %s %s", (kind, text, normalised) => {
    expect(checkStudioLink(kind, text)).toEqual({ ok: true, url: normalised });
  });

  it.each<[LinkKind, string, string]>([
    ["website", "https://example.org/" + "a".repeat(240), "too_long"],
    ["website", "example.org", "invalid_url"],
    ["website", "http://example.org/", "not_https"],
    ["website", "https://me:pw@example.org/", "credentials"],
    ["website", "https://me@example.org/", "credentials"],
    ["website", "https://example.org:8443/", "port"],
    ["website", "https://example.org:443/", "port"],
    ["website", "https://example.org:/", "port"],
    ["youtube", "HTTPS://www.youtube.com:443/@forge", "port"],
    ["website", "https://localhost/", "host_not_allowed"],
    ["website", "https://dev.localhost/", "host_not_allowed"],
    ["website", "https://127.0.0.1/", "host_not_allowed"],
    ["website", "https://[::1]/", "host_not_allowed"],
    ["website", "https://intranet/", "host_not_allowed"],
    ["youtube", "https://youtube.com.evil.example/watch", "host_not_allowed"],
    ["youtube", "https://notyoutube.com/", "host_not_allowed"],
    ["linkedin", "https://evillinkedin.com/", "host_not_allowed"],
    ["itch", "https://itch.io.example/", "host_not_allowed"],
    ["steam", "https://steampowered.com/app/1", "host_not_allowed"],
  ])("refuses %s %s with %s", (kind, text, reason) => {
    expect(checkStudioLink(kind, text)).toEqual({ ok: false, reason });
  });

  it("counts the length again after normalisation", () => {
    // 255 characters as typed, one more once the serialiser adds the root "/".
    const host = "a".repeat(63) + "." + "b".repeat(63) + "." + "c".repeat(63) + "." + "d".repeat(51) + ".org";
    const text = "https://" + host;
    expect(text.length).toBe(255);
    expect(checkStudioLink("website", text)).toEqual({ ok: false, reason: "too_long" });
  });
});

describe("website host rule", () => {
  it.each([
    ["example.org", true],
    ["a-b.example.org", true],
    ["xn--bcher-kva.example", true],
    ["localhost", false],
    ["10.0.0.1", false],
    ["example", false],
    [".example.org", false],
    ["example.org.", false],
    ["exa_mple.org", false],
  ])("%s -> %s", (host, ok) => {
    expect(isWebsiteHost(host)).toBe(ok);
  });
});

describe("link set rule", () => {
  it.each<[LinkKind[], boolean]>([
    [["website", "website", "x"], true],
    [["x", "x"], false],
    [["website", "website", "website"], false],
    [["website", "linkedin", "youtube", "twitch", "tiktok", "instagram", "x", "bluesky"], true],
    [["website", "linkedin", "youtube", "twitch", "tiktok", "instagram", "x", "bluesky", "discord"], false],
  ])("%j -> %s", (kinds, ok) => {
    expect(isValidLinkSet(kinds)).toBe(ok);
  });
});

describe("video id from text", () => {
  it.each([
    ["dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["  dQw4w9WgXcQ  ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?v=dQw4w9WgXc", null],
    ["https://youtu.be/dQw4w9WgXcQ?si=x", "dQw4w9WgXcQ"],
    ["https://m.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["http://youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com//live/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://vimeo.com/embed/dQw4w9WgXcQ", null],
    ["ftp://youtu.be/dQw4w9WgXcQ", null],
    ["https://www.youtube.com/channel/dQw4w9WgXcQ", null],
    ["not a link", null],
  ])("%s -> %s", (text, id) => {
    expect(videoIdFromText(text)).toBe(id);
  });
});
