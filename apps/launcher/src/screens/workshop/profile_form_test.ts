import { describe, expect, it } from "vitest";
import { LINK_KINDS } from "../../schemas/values";
import { checkEditor, detailFields, detailLinks, editorOk, newLinkKind } from "./profile_form";
import { profile } from "./testing/fixtures";

const empty = { linkedin: "", youtube: "", tiktok: "", instagram: "", website: "" };

describe("the second step's links", () => {
  const saved = profile({
    links: [
      { kind: "website", url: "https://forge.example/" },
      { kind: "twitch", url: "https://twitch.tv/forge" },
      { kind: "website", url: "https://blog.forge.example/" },
    ],
  });

  it("fills each field with the first link of its kind", () => {
    expect(detailFields(saved)).toEqual({ ...empty, website: "https://forge.example/" });
  });

  it("an emptied website field keeps the profile's second website and drops the first", () => {
    expect(detailLinks(empty, saved)).toEqual({
      ok: true,
      links: [{ kind: "twitch", url: "https://twitch.tv/forge" }, { kind: "website", url: "https://blog.forge.example/" }],
    });
  });

  it("puts the fields first, normalised, then the other links", () => {
    const check = detailLinks({ ...empty, youtube: " https://www.youtube.com/@forge#top ", website: "https://new.example" }, saved);
    expect(check).toEqual({
      ok: true,
      links: [
        { kind: "youtube", url: "https://www.youtube.com/@forge" },
        { kind: "website", url: "https://new.example/" },
        { kind: "twitch", url: "https://twitch.tv/forge" },
        { kind: "website", url: "https://blog.forge.example/" },
      ],
    });
  });

  it("refuses a LinkedIn address on another host on that field", () => {
    expect(detailLinks({ ...empty, linkedin: "https://example.com/in/forge", tiktok: "http://tiktok.com/@x" }, saved)).toEqual({
      ok: false,
      invalid: ["linkedin", "tiktok"],
      tooMany: false,
    });
  });

  it("refuses links that break the limits", () => {
    const crowded = profile({
      links: ["website", "twitch", "x", "bluesky", "discord", "reddit", "itch", "steam"].map((kind) => ({
        kind,
        url: kind === "website" ? "https://forge.example/" : `https://${{ twitch: "twitch.tv", x: "x.com", bluesky: "bsky.app", discord: "discord.gg", reddit: "reddit.com", itch: "forge.itch.io", steam: "store.steampowered.com" }[kind]}/forge`,
      })),
    });
    expect(detailLinks({ ...detailFields(crowded), linkedin: "https://linkedin.com/in/forge" }, crowded)).toMatchObject({ ok: false, tooMany: true });
  });
});

describe("the public page editor", () => {
  it("drops empty rows, refuses an address or a video it cannot read, and a second X link", () => {
    const check = checkEditor(
      [
        { key: 1, kind: "x", url: "https://x.com/forge" },
        { key: 2, kind: "website", url: "  " },
        { key: 3, kind: "youtube", url: "https://vimeo.com/1" },
      ],
      [
        { key: 4, url: "https://youtu.be/dQw4w9WgXcQ", title: "" },
        { key: 5, url: "", title: "" },
        { key: 6, url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ", title: " Trailer " },
      ],
    );
    expect(check.linkErrors).toEqual([3]);
    expect(check.videoErrors).toEqual([4]);
    expect(check.videos).toEqual([{ youtube_id: "dQw4w9WgXcQ", title: "Trailer" }]);
    expect(editorOk(check)).toBe(false);
    const twice = checkEditor([{ key: 1, kind: "x", url: "https://x.com/a" }, { key: 2, kind: "x", url: "https://x.com/b" }], []);
    expect(twice.tooMany).toBe(true);
  });

  // The service trims a video's title with the same rule, and refuses one of blank characters alone.
  it.each([
    ["zero-width spaces", "\u200B\u200B"],
    ["a mix", " \u200B\u00A0\t\uFEFF"],
  ])("takes a video title of %s alone as blank, and trims them from one", (_label, blank) => {
    const check = checkEditor(
      [],
      [
        { key: 1, url: "https://youtu.be/dQw4w9WgXcQ", title: blank },
        { key: 2, url: "", title: blank },
        { key: 3, url: "https://youtu.be/dQw4w9WgXcQ", title: `${blank}Trailer${blank}` },
      ],
    );
    expect(check.videoErrors).toEqual([1]);
    expect(check.videos).toEqual([{ youtube_id: "dQw4w9WgXcQ", title: "Trailer" }]);
  });

  it("adds a row of the first unused kind other than a website, a website when all are used", () => {
    expect(newLinkKind([], LINK_KINDS)).toBe("linkedin");
    expect(newLinkKind(["linkedin", "youtube"], LINK_KINDS)).toBe("twitch");
    expect(newLinkKind(LINK_KINDS.filter((k) => k !== "website"), LINK_KINDS)).toBe("website");
  });
});
