// Publish access as the administration reviews it.
import { z } from "zod";
import { count, id, textOrNull, time, trimmed, userId } from "./fields";
import { PageQuery } from "./paging";
import { PlainStudioLink } from "./studios";
import { AccessDecision, PublishAccessStatus, StudioKind } from "./values";

export const PublishAccessQuery = PageQuery.extend({ status: PublishAccessStatus.optional() });
export type PublishAccessQuery = z.input<typeof PublishAccessQuery>;
export const PublishAccessDecision = z.object({ decision: AccessDecision, reason: trimmed(0, 500).optional() });
export type PublishAccessDecision = z.input<typeof PublishAccessDecision>;

export const StudioAccessRow = z.object({
  studio: z.object({
    id,
    slug: z.string(),
    name: z.string(),
    kind: StudioKind,
    tagline: textOrNull,
    about: textOrNull,
    links: z.array(PlainStudioLink),
    created_at: time,
  }),
  owners: z.array(z.object({ id: userId, display_name: textOrNull })),
  games: count,
  status: PublishAccessStatus,
  requested_at: time.nullable(),
  decided_at: time.nullable(),
  reason: textOrNull,
});
export type StudioAccessRow = z.infer<typeof StudioAccessRow>;
export const StudioAccessPage = z.object({ items: z.array(StudioAccessRow), next_cursor: textOrNull });
export type StudioAccessPage = z.infer<typeof StudioAccessPage>;
