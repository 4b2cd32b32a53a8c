// Studios: creating one, its links, videos and public profile, and its publish
// access.
import { z } from "zod";
import { count, id, slug, text, time, trimmed } from "./fields";
import { checkStudioLink, isValidLinkSet, LINK_SET_MESSAGE, MAX_LINKS } from "./input_rules";
import { GameSummary } from "./store";
import { IdentityStatus, LinkKind, PublishAccessStatus, StudioKind, StudioRole } from "./values";

export const StudioCreateRequest = z.object({ name: trimmed(1, 80), slug: slug.min(2).optional() });
export type StudioCreateRequest = z.input<typeof StudioCreateRequest>;

export const CreatedStudio = z.object({
  id, slug: z.string(), name: z.string(), role: StudioRole, identity_status: IdentityStatus, created_at: time,
});
export type CreatedStudio = z.infer<typeof CreatedStudio>;

/** A studio link whose address passed the link rule; the value carries the normalised address. */
export const StudioLink = z
  .object({ kind: LinkKind, url: text(1, 255) })
  .transform((link, ctx) => {
    const check = checkStudioLink(link.kind, link.url);
    if (!check.ok) {
      ctx.addIssue({ code: "custom", path: ["url"], message: check.reason, input: link.url });
      return z.NEVER;
    }
    return { kind: link.kind, url: check.url };
  });
export type StudioLink = z.output<typeof StudioLink>;

export const StudioVideo = z.object({
  youtube_id: z.string().regex(/^[A-Za-z0-9_-]{11}$/, "expected an 11-character video id"),
  title: trimmed(1, 100),
});
export type StudioVideo = z.infer<typeof StudioVideo>;

const studioProfileShape = {
  kind: StudioKind,
  tagline: trimmed(0, 140).nullable(),
  about: trimmed(0, 2000).nullable(),
  links: z
    .array(StudioLink)
    .max(MAX_LINKS)
    .refine((links) => isValidLinkSet(links.map((l) => l.kind)), LINK_SET_MESSAGE),
  videos: z.array(StudioVideo).max(6),
};
export const StudioProfileUpdate = z.object(studioProfileShape);
export type StudioProfileUpdate = z.input<typeof StudioProfileUpdate>;

export const StudioProfile = z.object({ ...studioProfileShape, id, slug: z.string(), name: z.string() });
export type StudioProfile = z.infer<typeof StudioProfile>;

export const PlainStudioLink = z.object({ kind: LinkKind, url: z.string() });

export const StudioPage = z.object({
  id,
  slug: z.string(),
  name: z.string(),
  kind: StudioKind,
  tagline: z.string().nullable(),
  about: z.string().nullable(),
  links: z.array(PlainStudioLink),
  videos: z.array(StudioVideo),
  games: z.array(GameSummary),
  followers_count: count,
  following: z.boolean().nullable(),
  created_at: time,
});
export type StudioPage = z.infer<typeof StudioPage>;

export const PublishAccess = z.object({
  studio_id: id,
  status: PublishAccessStatus,
  requested_at: time.nullable(),
  decided_at: time.nullable(),
  reason: z.string().nullable(),
  required: z.boolean(),
  can_publish: z.boolean(),
});
export type PublishAccess = z.infer<typeof PublishAccess>;
