// The catalogue of usage events the service takes in: for each name, the
// consent purpose, the sources that may send it, the envelope ids it needs and
// its props. Every props record is open: keys it does not list are kept.
import { z } from "zod";
import { count, id, nonEmpty, positiveInt } from "./fields";
import {
  Acquisition, Channel, DecisionOutcome, LinkKind, Platform, ProKind, RecipeDomain, ReportReason,
  type EventSource,
} from "./values";

export type EventPurpose = "ads" | "analytics" | "service";
export type EventIdField = "game_id" | "build_id" | "install_id" | "touch_id";

export interface CatalogueEntry {
  purpose: EventPurpose;
  sources: readonly EventSource[];
  requires: readonly EventIdField[];
  props: z.ZodType<Record<string, unknown>>;
}

const WEB: readonly EventSource[] = ["web", "launcher"];
const LAUNCHER: readonly EventSource[] = ["launcher"];
const API: readonly EventSource[] = ["api"];

const props = <T extends z.core.$ZodLooseShape>(shape: T) => z.looseObject(shape);
const none = props({});
const currency3 = z.string().length(3);
const buildProps = props({
  tool: z.object({ name: z.string(), version: z.string(), os: z.string() }),
  platform: Platform,
  channel: Channel,
});

function entry(
  purpose: EventPurpose,
  sources: readonly EventSource[],
  requires: readonly EventIdField[],
  propsSchema: z.ZodType<Record<string, unknown>>,
): CatalogueEntry {
  return { purpose, sources, requires, props: propsSchema };
}

const G: readonly EventIdField[] = ["game_id"];
const GBI: readonly EventIdField[] = ["game_id", "build_id", "install_id"];

export const USAGE_EVENTS = {
  "campaign.link_clicked": entry("ads", API, ["game_id", "touch_id"], props({ campaign_link_id: id, has_click_id: z.boolean() })),
  "game.impressed": entry("analytics", WEB, G, props({
    slot: nonEmpty, slot_kind: z.enum(["curated", "computed", "fact"]), position: count, list_id: nonEmpty,
  })),
  "game.viewed": entry("analytics", WEB, G, props({
    referrer_type: z.enum(["campaign", "search", "slot", "tool_page", "direct", "external"]),
    slot: z.string().optional(),
  })),
  "search.performed": entry("analytics", WEB, [], props({
    query_id: nonEmpty, q: z.string(), filters: z.record(z.string(), z.unknown()), sort: z.string(), result_count: count,
  })),
  "search.result_clicked": entry("analytics", WEB, G, props({ query_id: nonEmpty, position: count })),
  "wishlist.added": entry("service", API, G, none),
  "wishlist.removed": entry("service", API, G, none),
  "client.download_clicked": entry("analytics", ["web"], [], props({ platform: Platform, from_game_id: id.optional() })),
  "account.created": entry("service", API, [], props({ method: nonEmpty })),
  "identity.linked": entry("analytics", API, [], props({
    method: z.enum(["signup", "login", "client_login", "claim"]), anonymous_id: id, install_id: id.optional(),
  })),
  "client.first_opened": entry("analytics", LAUNCHER, ["install_id"], props({ claim_code: z.string().optional() })),
  "client.logged_in": entry("service", LAUNCHER, ["install_id"], none),
  "checkout.started": entry("analytics", WEB, G, props({ price_cents: count, currency: currency3 })),
  "game.purchased": entry("service", API, G, props({
    purchase_id: id, gross_cents: count, vat_cents: count, net_cents: count, currency: currency3, test_mode: z.boolean(),
  })),
  "library.added": entry("service", API, G, props({ acquisition: Acquisition })),
  "game.download_started": entry("analytics", LAUNCHER, GBI, props({ channel: Channel, bytes_total: count, is_update: z.boolean() })),
  "game.download_failed": entry("analytics", LAUNCHER, GBI, props({
    channel: Channel, bytes_downloaded: count, error_code: nonEmpty, is_update: z.boolean(),
  })),
  "game.installed": entry("service", LAUNCHER, GBI, props({
    channel: Channel, bytes_downloaded: count, duration_ms: count, pause_count: count,
  })),
  "game.updated": entry("service", LAUNCHER, GBI, props({
    channel: Channel, from_build_id: id, bytes_downloaded: count, duration_ms: count,
  })),
  "game.uninstalled": entry("service", LAUNCHER, ["game_id", "install_id"], props({ channel: Channel })),
  "play.session_started": entry("service", LAUNCHER, GBI, props({ play_session_id: id, channel: Channel })),
  "play.session_ended": entry("service", LAUNCHER, GBI, props({
    play_session_id: id,
    duration_s: count,
    exit_code: z.number().int().nullable(),
    end_reason: z.enum(["exit", "crash", "recovered"]),
  })),
  "game.refunded": entry("service", API, G, props({
    purchase_id: id, amount_cents: count, net_cents: count, playtime_s_at_refund: count,
  })),
  "review.posted": entry("service", API, G, props({ playtime_s: count })),
  "build.upload_started": entry("service", API, ["game_id", "build_id"], buildProps),
  "build.published": entry("service", API, ["game_id", "build_id"], buildProps),
  "build.rejected": entry("service", API, ["game_id", "build_id"], buildProps),
  "charter.accepted": entry("service", API, G, props({ charter_version: nonEmpty })),
  "recipe.updated": entry("service", API, G, props({ tool_ids: z.array(id), changed_domains: z.array(RecipeDomain) })),
  "submission.created": entry("service", API, G, props({ submission_id: id, is_resubmission: z.boolean() })),
  "curation.review_started": entry("service", API, G, props({ submission_id: id, queue_seconds: count })),
  "curation.decided": entry("service", API, G, props({
    submission_id: id, outcome: DecisionOutcome, queue_seconds: count, review_seconds: count,
  })),
  "game.numbered": entry("service", API, G, props({ velmarix_no: positiveInt })),
  "game.release_scheduled": entry("service", API, G, props({ release_at: nonEmpty, batch_id: id })),
  "game.released": entry("service", API, G, props({ batch_id: id })),
  "report.filed": entry("service", API, G, props({ report_id: id, reason: ReportReason })),
  "studio.created": entry("service", API, [], props({ studio_id: id })),
  "studio.viewed": entry("analytics", WEB, [], props({ studio_id: id })),
  "studio.link_clicked": entry("analytics", WEB, [], props({ studio_id: id, kind: LinkKind })),
  "studio.video_played": entry("analytics", WEB, [], props({ studio_id: id, youtube_id: z.string().regex(/^[A-Za-z0-9_-]{11}$/) })),
  "studio.followed": entry("service", API, [], props({ studio_id: id })),
  "studio.unfollowed": entry("service", API, [], props({ studio_id: id })),
  "studio.profile_updated": entry("service", API, [], props({
    studio_id: id, fields: z.array(z.enum(["kind", "tagline", "about", "links", "videos"])),
  })),
  "studio.publish_access_requested": entry("service", API, [], props({ studio_id: id })),
  "studio.publish_access_decided": entry("service", API, [], props({
    studio_id: id, status: z.enum(["approved", "rejected", "revoked"]),
  })),
  "account.updated": entry("service", API, [], props({ fields: z.array(z.enum(["display_name", "locale"])) })),
  "pro_access.requested": entry("service", API, [], props({ request_id: id, kind: ProKind })),
  "pro_access.decided": entry("service", API, [], props({
    request_id: id, kind: ProKind, status: z.enum(["approved", "rejected"]),
  })),
  "consent.updated": entry("service", ["web", "launcher", "api"], [], props({
    analytics: z.boolean(),
    ads: z.boolean(),
    diagnostics: z.boolean(),
    previous: z.object({ analytics: z.boolean(), ads: z.boolean(), diagnostics: z.boolean() }),
  })),
} as const satisfies Record<string, CatalogueEntry>;

export type UsageEventName = keyof typeof USAGE_EVENTS;

export function isUsageEventName(name: string): name is UsageEventName {
  return Object.prototype.hasOwnProperty.call(USAGE_EVENTS, name);
}

export interface UsageEventDraft {
  name: string;
  source: EventSource;
  ids?: Partial<Record<EventIdField, string | null | undefined>>;
  props?: Record<string, unknown>;
}

/**
 * Checks an event against its catalogue entry before it is sent. Answers the
 * validated props, or the first problem as text.
 */
export function checkUsageEvent(
  draft: UsageEventDraft,
): { ok: true; props: Record<string, unknown> } | { ok: false; problem: string } {
  if (!isUsageEventName(draft.name)) return { ok: false, problem: `unknown event ${draft.name}` };
  const spec: CatalogueEntry = USAGE_EVENTS[draft.name];
  if (!spec.sources.includes(draft.source)) return { ok: false, problem: `${draft.name} is not sent from ${draft.source}` };
  for (const field of spec.requires) {
    if (!draft.ids?.[field]) return { ok: false, problem: `${draft.name} needs ${field}` };
  }
  const parsed = spec.props.safeParse(draft.props ?? {});
  if (!parsed.success) {
    const issue = parsed.error.issues[0];
    const where = issue && issue.path.length > 0 ? issue.path.join(".") : "(root)";
    return { ok: false, problem: `${where}: ${issue?.message ?? "invalid props"}` };
  }
  return { ok: true, props: parsed.data };
}
