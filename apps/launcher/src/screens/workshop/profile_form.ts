// The studio page forms: the five links of the onboarding's second step and
// the public page editor's links and videos, checked by the shared input
// rules before anything is sent.
import { trimText } from "../../schemas/fields";
import { checkStudioLink, isValidLinkSet, MAX_LINKS, videoIdFromText } from "../../schemas/input_rules";
import type { StudioProfile } from "../../schemas/studios";
import type { LinkKind } from "../../schemas/values";

export const DETAIL_LINK_KINDS = ["linkedin", "youtube", "tiktok", "instagram", "website"] as const satisfies readonly LinkKind[];
export type DetailLinkKind = (typeof DETAIL_LINK_KINDS)[number];
export const MAX_VIDEOS = 6;

export interface PlainLink {
  kind: LinkKind;
  url: string;
}

/** The five fields filled from a profile: its first link of each kind. */
export function detailFields(profile: Pick<StudioProfile, "links">): Record<DetailLinkKind, string> {
  const fields = {} as Record<DetailLinkKind, string>;
  for (const kind of DETAIL_LINK_KINDS) fields[kind] = profile.links.find((l) => l.kind === kind)?.url ?? "";
  return fields;
}

export type DetailLinksCheck =
  | { ok: true; links: PlainLink[] }
  | { ok: false; invalid: DetailLinkKind[]; tooMany: boolean };

/**
 * The links the second step sends: the five fields (normalised, empty ones
 * left out) in field order, then the profile's other links, the first website
 * excepted since its field replaces it.
 */
export function detailLinks(fields: Record<DetailLinkKind, string>, profile: Pick<StudioProfile, "links">): DetailLinksCheck {
  const tested: PlainLink[] = [];
  const invalid: DetailLinkKind[] = [];
  for (const kind of DETAIL_LINK_KINDS) {
    const text = fields[kind].trim();
    if (text === "") continue;
    const check = checkStudioLink(kind, text);
    if (check.ok) tested.push({ kind, url: check.url });
    else invalid.push(kind);
  }
  if (invalid.length > 0) return { ok: false, invalid, tooMany: false };
  const firstWebsite = profile.links.findIndex((l) => l.kind === "website");
  const others = profile.links.filter(
    (l, i) => !(DETAIL_LINK_KINDS as readonly string[]).includes(l.kind) || (l.kind === "website" && i !== firstWebsite),
  );
  const links = [...tested, ...others.map((l) => ({ kind: l.kind, url: l.url }))];
  if (!isValidLinkSet(links.map((l) => l.kind))) return { ok: false, invalid: [], tooMany: true };
  return { ok: true, links };
}

export interface LinkRow {
  key: number;
  kind: LinkKind;
  url: string;
}

export interface VideoRow {
  key: number;
  url: string;
  title: string;
}

let lastKey = 0;
export const rowKey = () => ++lastKey;

export const YOUTUBE_SHORT = "https://youtu.be/";

export function editorRows(profile: Pick<StudioProfile, "links" | "videos">): { links: LinkRow[]; videos: VideoRow[] } {
  return {
    links: profile.links.map((l) => ({ key: rowKey(), kind: l.kind, url: l.url })),
    videos: profile.videos.map((v) => ({ key: rowKey(), url: YOUTUBE_SHORT + v.youtube_id, title: v.title })),
  };
}

/** The kind of a new link row: the first kind other than a website that no row uses, else a website. */
export function newLinkKind(kinds: readonly LinkKind[], order: readonly LinkKind[]): LinkKind {
  return order.find((k) => k !== "website" && !kinds.includes(k)) ?? "website";
}

export interface EditorCheck {
  linkErrors: number[];
  videoErrors: number[];
  tooMany: boolean;
  links: PlainLink[];
  videos: { youtube_id: string; title: string }[];
}

export function checkEditor(links: readonly LinkRow[], videos: readonly VideoRow[]): EditorCheck {
  const out: EditorCheck = { linkErrors: [], videoErrors: [], tooMany: false, links: [], videos: [] };
  for (const row of links) {
    if (row.url.trim() === "") continue;
    const check = checkStudioLink(row.kind, row.url);
    if (check.ok) out.links.push({ kind: row.kind, url: check.url });
    else out.linkErrors.push(row.key);
  }
  for (const row of videos) {
    if (row.url.trim() === "" && trimText(row.title) === "") continue;
    const id = videoIdFromText(row.url);
    const title = trimText(row.title);
    if (id === null || title === "") out.videoErrors.push(row.key);
    else out.videos.push({ youtube_id: id, title });
  }
  if (!isValidLinkSet(out.links.map((l) => l.kind))) out.tooMany = true;
  return out;
}

export function editorOk(check: EditorCheck): boolean {
  return check.linkErrors.length === 0 && check.videoErrors.length === 0 && !check.tooMany;
}

export { MAX_LINKS };
