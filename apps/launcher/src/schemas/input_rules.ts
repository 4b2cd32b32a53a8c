// Input rules that the page and the service both apply: prices, studio links,
// video ids. Their messages and reason codes are part of the contract.
import { z } from "zod";
import type { LinkKind } from "./values";

export const MINIMUM_PRICE_CENTS = 300;
export const MINIMUM_PRICE_MESSAGE = "Minimum price is €3, or make it free.";

export function isValidPrice(cents: number): boolean {
  return Number.isInteger(cents) && (cents === 0 || cents >= MINIMUM_PRICE_CENTS);
}

/** A price in cents: 0 (free) or at least 3 euros. */
export const priceCents = z
  .number()
  .int()
  .nonnegative()
  .refine((v) => v === 0 || v >= MINIMUM_PRICE_CENTS, MINIMUM_PRICE_MESSAGE);

export const LINK_REASONS = ["too_long", "invalid_url", "not_https", "credentials", "port", "host_not_allowed"] as const;
export type LinkReason = (typeof LINK_REASONS)[number];
export type LinkCheck = { ok: true; url: string } | { ok: false; reason: LinkReason };

const MAX_LINK_LENGTH = 255;

// A leading dot accepts any host longer than the entry that ends with it.
const LINK_HOSTS: Record<Exclude<LinkKind, "website">, readonly string[]> = {
  linkedin: ["linkedin.com", "www.linkedin.com", ".linkedin.com"],
  youtube: ["youtube.com", "www.youtube.com", "m.youtube.com", "youtu.be"],
  twitch: ["twitch.tv", "www.twitch.tv"],
  tiktok: ["tiktok.com", "www.tiktok.com"],
  instagram: ["instagram.com", "www.instagram.com"],
  x: ["x.com", "www.x.com", "twitter.com", "www.twitter.com"],
  bluesky: ["bsky.app"],
  discord: ["discord.gg", "discord.com", "www.discord.com"],
  reddit: ["reddit.com", "www.reddit.com", "old.reddit.com"],
  itch: ["itch.io", ".itch.io"],
  steam: ["store.steampowered.com"],
};

function hostMatches(host: string, entry: string): boolean {
  if (entry.startsWith(".")) return host.length > entry.length && host.endsWith(entry);
  return host === entry;
}

/** Whether a host may stand for a studio's own website: a public DNS name only. */
export function isWebsiteHost(host: string): boolean {
  if (host === "localhost" || host.endsWith(".localhost")) return false;
  if (host.startsWith("[")) return false;
  if (/^[0-9.]+$/.test(host)) return false;
  if (!host.includes(".")) return false;
  return /^[a-z0-9.-]+$/.test(host) && !host.startsWith(".") && !host.endsWith(".");
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// Whether the text itself names a port. The address parser drops a port equal
// to the scheme's default ("https://example.com:443/" reads as no port), so the
// parsed address alone cannot tell.
function namesPort(text: string): boolean {
  const authority = /^[a-z][a-z0-9+.-]*:\/\/([^/?#\\]*)/i.exec(text)?.[1];
  if (authority === undefined) return false;
  const hostPort = authority.slice(authority.lastIndexOf("@") + 1);
  const afterHost = hostPort.startsWith("[") ? hostPort.slice(hostPort.indexOf("]") + 1) : hostPort;
  return afterHost.includes(":");
}

/** Checks a studio link and gives its normalised address, or the reason it is refused. */
export function checkStudioLink(kind: LinkKind, raw: string): LinkCheck {
  const text = raw.trim();
  if (text.length > MAX_LINK_LENGTH) return { ok: false, reason: "too_long" };
  const url = parseUrl(text);
  if (!url) return { ok: false, reason: "invalid_url" };
  if (url.protocol !== "https:") return { ok: false, reason: "not_https" };
  if (url.username !== "" || url.password !== "") return { ok: false, reason: "credentials" };
  if (url.port !== "" || namesPort(text)) return { ok: false, reason: "port" };
  const host = url.hostname.toLowerCase();
  const allowed = kind === "website" ? isWebsiteHost(host) : LINK_HOSTS[kind].some((e) => hostMatches(host, e));
  if (!allowed) return { ok: false, reason: "host_not_allowed" };
  url.hash = "";
  const href = url.href;
  if (href.length > MAX_LINK_LENGTH) return { ok: false, reason: "too_long" };
  return { ok: true, url: href };
}

export const LINK_SET_MESSAGE = "one link per kind, two websites at most";
export const MAX_LINKS = 8;

/** At most eight links, one per kind except two websites. */
export function isValidLinkSet(kinds: readonly LinkKind[]): boolean {
  if (kinds.length > MAX_LINKS) return false;
  const seen = new Map<LinkKind, number>();
  for (const k of kinds) {
    const n = (seen.get(k) ?? 0) + 1;
    if (n > (k === "website" ? 2 : 1)) return false;
    seen.set(k, n);
  }
  return true;
}

const VIDEO_ID_FORM = /^[A-Za-z0-9_-]{11}$/;
const YOUTUBE_SHORT_HOST = "youtu.be";
const YOUTUBE_PAGE_HOSTS = new Set([...LINK_HOSTS.youtube.filter((h) => h !== YOUTUBE_SHORT_HOST), "www.youtube-nocookie.com"]);

export function isVideoId(text: string): boolean {
  return VIDEO_ID_FORM.test(text);
}

/** The YouTube video id in a pasted text (an id or a video address), or null. */
export function videoIdFromText(raw: string): string | null {
  const text = raw.trim();
  if (VIDEO_ID_FORM.test(text)) return text;
  const url = parseUrl(text);
  if (!url || (url.protocol !== "https:" && url.protocol !== "http:")) return null;
  const host = url.hostname.toLowerCase();
  let candidate: string | null = null;
  if (host === YOUTUBE_SHORT_HOST) {
    candidate = url.pathname.split("/")[1] ?? null;
  } else if (YOUTUBE_PAGE_HOSTS.has(host)) {
    const segments = url.pathname.split("/").filter((s) => s !== "");
    if (segments[0] === "watch") candidate = url.searchParams.get("v");
    else if (segments[0] === "embed" || segments[0] === "shorts" || segments[0] === "live") candidate = segments[1] ?? null;
  }
  return candidate !== null && VIDEO_ID_FORM.test(candidate) ? candidate : null;
}

export const RECIPE_TOOL_MESSAGE = "give tool_id or tool_name, not both";
export const REASON_REQUIRED_MESSAGE = "A reason is required.";
export const RELEASE_RULE_MESSAGE = "`release` is required when accepting and forbidden otherwise";
