// @vitest-environment jsdom
// Onboarding, publish access and the public page editor.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { failure, mountConsole, settleConsole, type MountedConsole, type ServiceHandler } from "../../navigation/testing/console_test_host";
import type { Route } from "../../navigation/routes";
import { WorkshopScreen } from "./workshop_screen";
import { PublishAccessPanel } from "./publish_access_panel";
import { member, OTHER_STUDIO_ID, profile, publishAccess, STUDIO_ID } from "./testing/fixtures";

let mounted: MountedConsole | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const ACCESS = `/studios/${STUDIO_ID}/publish-access`;
const PROFILE = `/studios/${STUDIO_ID}/profile`;
const mount = (route: Route, options: Parameters<typeof mountConsole>[2] = {}) =>
  mountConsole(route, () => <WorkshopScreen />, { user: member("owner"), ...options });
const text = () => mounted!.container.textContent ?? "";
const buttons = () => [...mounted!.container.querySelectorAll<HTMLButtonElement>("button")];
const button = (label: string) => buttons().find((b) => b.textContent === label);
const paths = () => mounted!.requests.map((r) => `${r.method} ${r.path}`);
const sent = (key: string) => mounted!.requests.filter((r) => `${r.method} ${r.path}` === key).map((r) => r.body);

async function type(selector: string, value: string) {
  const input = mounted!.container.querySelector<HTMLInputElement>(selector)!;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function submit() {
  await act(async () => mounted!.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
  await settleConsole();
}

describe("step 1: open a studio", () => {
  const owner = (n: number) => ({ ...member(null), studios: Array.from({ length: n }, (_, i) => ({ id: `s${i}`, name: `Studio ${i}`, role: "owner", publish_access: null })) });

  it("an owner of three studios sees the limit notice and no form", async () => {
    mounted = await mount({ name: "workshop.studio_new" }, { user: owner(3) });
    expect(text()).toContain("An account can own at most 3 studios.");
    expect(mounted.container.querySelector("form")).toBeNull();
  });

  it("a name of spaces fails without a request", async () => {
    mounted = await mount({ name: "workshop.studio_new" }, { user: member(null) });
    expect(text()).toContain("Signed in as Maker.");
    expect(document.activeElement?.id).toBe("ws-studio-name");
    await type("#ws-studio-name", "   ");
    await submit();
    expect(text()).toContain("Name your studio.");
    expect(mounted.requests).toEqual([]);
  });

  it("creates the studio, refreshes the user and moves on to the studio page", async () => {
    const refreshUser = vi.fn(async () => undefined);
    mounted = await mount({ name: "workshop.studio_new" }, {
      user: owner(1),
      refreshUser,
      table: { "POST /studios": { body: { id: OTHER_STUDIO_ID, slug: "new-folk", name: "New Folk", role: "owner", identity_status: "none", created_at: "2026-12-01T09:30:00Z" } } },
    });
    expect(text()).toContain("You already have a studio: Studio 0.");
    await type("#ws-studio-name", "  New Folk ");
    await submit();
    expect(sent("POST /studios")).toEqual([{ name: "New Folk" }]);
    expect(refreshUser).toHaveBeenCalledTimes(1);
    expect(text()).toContain("New Folk is ready.");
    expect(mounted.navigations).toEqual([{ name: "workshop.studio_details", studio: OTHER_STUDIO_ID }]);
  });

  it.each<[string, ServiceHandler, string, "field" | "form"]>([
    ["a missing feature", failure(404, "not_found"), "Studios cannot be created yet on this server.", "form"],
    ["the account's limit", { status: 409, body: { error: { code: "conflict", message: "Too many.", details: { limit: 5 } } } }, "An account can own at most 5 studios.", "form"],
    ["a reserved name", { status: 409, body: { error: { code: "conflict", message: "That name is RESERVED." } } }, "This name is reserved. Choose another one.", "field"],
    ["a taken name", failure(409, "conflict"), "Another studio already uses this name.", "field"],
    ["anything else", failure(500, "internal"), "Service says internal.", "form"],
  ])("tells %s apart", async (_name, answer, shown, where) => {
    mounted = await mount({ name: "workshop.studio_new" }, { user: member(null), table: { "POST /studios": answer } });
    await type("#ws-studio-name", "Forge");
    await submit();
    const place = where === "field" ? "#ws-studio-name-error" : ".vx-notice.is-error";
    expect(mounted.container.querySelector(place)!.textContent).toContain(shown);
    expect(mounted.navigations).toEqual([]);
  });
});

describe("step 2: present the studio", () => {
  it("sends the tagline and links with the profile's other fields, then moves on", async () => {
    mounted = await mount({ name: "workshop.studio_details" }, {
      table: {
        [`GET ${PROFILE}`]: { body: profile({ about: "Kept.", links: [{ kind: "steam", url: "https://store.steampowered.com/app/1" }], videos: [{ youtube_id: "dQw4w9WgXcQ", title: "T" }] }) },
        [`PUT ${PROFILE}`]: { body: profile() },
        "GET /studios/ostrel-studio": failure(404, "not_found"),
      },
    });
    await settleConsole();
    expect(mounted.container.querySelector(".vx-notice strong")!.textContent).toBe("Ostrel Studio");
    await type("#ws-details-tagline", "  We make small games. ");
    await type("#ws-details-linkedin", "https://linkedin.com/company/forge");
    await submit();
    expect(sent(`PUT ${PROFILE}`)).toEqual([{
      kind: "studio",
      tagline: "We make small games.",
      about: "Kept.",
      links: [{ kind: "linkedin", url: "https://linkedin.com/company/forge" }, { kind: "steam", url: "https://store.steampowered.com/app/1" }],
      videos: [{ youtube_id: "dQw4w9WgXcQ", title: "T" }],
    }]);
    expect(mounted.navigations).toEqual([{ name: "workshop.studio_publish", studio: STUDIO_ID }]);
  });

  it("a refused LinkedIn address fails on its field without a request", async () => {
    mounted = await mount({ name: "workshop.studio_details", studio: STUDIO_ID }, {
      table: { [`GET ${PROFILE}`]: { body: profile() }, "GET /studios/ostrel-studio": { status: 500 } },
    });
    await settleConsole();
    await type("#ws-details-linkedin", "https://example.com/forge");
    await submit();
    expect(mounted.container.querySelector("#ws-details-linkedin-error")!.textContent).toBe(
      "Enter the address of a LinkedIn page, starting with https://",
    );
    expect(paths()).not.toContain(`PUT ${PROFILE}`);
  });

  it("a profile only the owner may edit offers to skip", async () => {
    mounted = await mount({ name: "workshop.studio_details" }, { table: { [`GET ${PROFILE}`]: failure(403, "forbidden") } });
    await settleConsole();
    expect(text()).toContain("Only the studio owner can edit its page.");
    expect(text()).toContain("Skip for now");
  });

  it("without any studio points to step 1", async () => {
    mounted = await mount({ name: "workshop.studio_details" }, { user: member(null) });
    expect(text()).toContain("This account has no studio yet.");
    expect(mounted.requests).toEqual([]);
  });
});

describe("publish access panel", () => {
  const panel = (compact: boolean, role = "owner", onChange = () => undefined) => () => (
    <PublishAccessPanel studio={{ id: STUDIO_ID, name: "Forge Folk", role }} compact={compact} onChange={onChange} />
  );

  it("a compact panel of an approved studio renders nothing", async () => {
    mounted = await mountConsole({ name: "workshop.games" }, panel(true), { table: { [`GET ${ACCESS}`]: { body: publishAccess("approved") } } });
    await settleConsole();
    expect(mounted.container.innerHTML).toBe("");
  });

  it("a requested panel offers Refresh and no request button", async () => {
    mounted = await mountConsole({ name: "workshop.games" }, panel(false), {
      table: { [`GET ${ACCESS}`]: { body: publishAccess("requested", { required: false }) } },
    });
    await settleConsole();
    expect(text()).toContain("Requested Dec 3, 2026");
    expect(text()).toContain("Publishing is open on this local server whatever the status.");
    expect(button("Refresh")).toBeDefined();
    expect(button("Request permission to publish")).toBeUndefined();
  });

  it.each([
    ["owner", "revoked", ["Ask again"], true],
    ["developer", "none", [], false],
  ])("a %s of a %s studio", async (role, status, actions, editLink) => {
    mounted = await mountConsole({ name: "workshop.games" }, panel(false, role), { table: { [`GET ${ACCESS}`]: { body: publishAccess(status) } } });
    await settleConsole();
    expect(buttons().map((b) => b.textContent)).toEqual(actions);
    expect(text().includes("Edit your studio page")).toBe(editLink);
    expect(text().includes("Only the owner of the studio can ask.")).toBe(role !== "owner");
  });

  it("a request replaces the status, refreshes the user and reports the change; a failure stays inside", async () => {
    const refreshUser = vi.fn(async () => undefined);
    const changed = vi.fn();
    let refuse = true;
    mounted = await mountConsole({ name: "workshop.games" }, panel(false, "owner", changed), {
      refreshUser,
      table: {
        [`GET ${ACCESS}`]: { body: publishAccess("none") },
        [`POST ${ACCESS}`]: () => (refuse ? failure(429, "rate_limited") : { body: publishAccess("requested") }),
      },
    });
    await settleConsole();
    await act(async () => button("Request permission to publish")!.click());
    await settleConsole();
    expect(mounted.container.querySelector(".ws-access .vx-notice.is-error")!.textContent).toBe("Too many attempts. Wait a minute and try again.");
    refuse = false;
    await act(async () => button("Request permission to publish")!.click());
    await settleConsole();
    expect(text()).toContain("Your request is being reviewed by a person.");
    expect(refreshUser).toHaveBeenCalledTimes(1);
    expect(changed).toHaveBeenCalledTimes(1);
  });
});

describe("public page editor", () => {
  const saved = profile({
    tagline: "Small games.",
    links: [{ kind: "x", url: "https://x.com/forge" }],
    videos: [{ youtube_id: "dQw4w9WgXcQ", title: "Trailer" }],
  });

  it("edits the selected studio and shows the profile as stored", async () => {
    mounted = await mount({ name: "workshop.profile" }, {
      user: member("marketing", [{ id: OTHER_STUDIO_ID, name: "Other", role: "developer" }]),
      table: { [`GET ${PROFILE}`]: { body: saved }, [`PUT ${PROFILE}`]: (r) => ({ body: profile(r.body as object) }) },
    });
    await settleConsole();
    // Only one studio is editable: no studio select.
    expect(mounted.container.querySelector("#ws-profile-studio")).toBeNull();
    expect(mounted.container.querySelector<HTMLInputElement>("[id^=ws-video-url-]")!.value).toBe("https://youtu.be/dQw4w9WgXcQ");
    await act(async () => button("Add a link")!.click());
    const url = mounted.container.querySelectorAll<HTMLInputElement>("[id^=ws-link-url-]")[1]!;
    expect(mounted.container.querySelectorAll<HTMLSelectElement>("[id^=ws-link-kind-]")[1]!.value).toBe("linkedin");
    await type(`#${url.id}`, "https://www.linkedin.com/company/forge");
    await submit();
    expect(sent(`PUT ${PROFILE}`)).toEqual([{
      kind: "studio",
      tagline: "Small games.",
      about: null,
      links: [{ kind: "x", url: "https://x.com/forge" }, { kind: "linkedin", url: "https://www.linkedin.com/company/forge" }],
      videos: [{ youtube_id: "dQw4w9WgXcQ", title: "Trailer" }],
    }]);
    expect(text()).toContain("Saved.");
    await type("#ws-profile-tagline", "Changed");
    expect(text()).not.toContain("Saved.");
  });

  it("hides the add buttons at eight links and six videos", async () => {
    const hosts: Record<string, string> = {
      website: "forge.example", linkedin: "linkedin.com", youtube: "youtube.com", twitch: "twitch.tv",
      tiktok: "tiktok.com", instagram: "instagram.com", x: "x.com", bluesky: "bsky.app",
    };
    const full = profile({
      links: Object.entries(hosts).map(([kind, host]) => ({ kind, url: `https://${host}/forge` })),
      videos: Array.from({ length: 6 }, (_, i) => ({ youtube_id: `dQw4w9WgXc${i}`, title: `V${i}` })),
    });
    mounted = await mount({ name: "workshop.profile" }, { table: { [`GET ${PROFILE}`]: { body: full } } });
    await settleConsole();
    expect(button("Add a link")).toBeUndefined();
    expect(button("Add a video")).toBeUndefined();
    expect(text()).toContain("8 links at most.");
    expect(text()).toContain("6 videos at most.");
  });

  it.each<[string, ServiceHandler, string]>([
    ["404", failure(404, "not_found"), "Creator pages cannot be edited yet on this server."],
    ["403", failure(403, "forbidden"), "Only the studio owner can edit this page."],
    ["500", failure(500, "internal"), "Try again"],
  ])("a %s on load", async (_name, answer, shown) => {
    mounted = await mount({ name: "workshop.profile" }, { table: { [`GET ${PROFILE}`]: answer } });
    await settleConsole();
    expect(text()).toContain(shown);
  });

  it("a developer of every studio has nothing to edit", async () => {
    mounted = await mount({ name: "workshop.profile" }, { user: member("developer") });
    expect(text()).toContain("Only the studio owner can edit this page.");
    expect(mounted.requests).toEqual([]);
  });
});

