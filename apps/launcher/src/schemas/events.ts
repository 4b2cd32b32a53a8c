// The envelope of a usage event and the batches that carry them (the events
// themselves are in usage_events.ts).
import { z } from "zod";
import { count, dateTimeWithOffset, id, jsonMap, nonEmpty, positiveInt } from "./fields";
import { EventSource } from "./values";

export const EventContext = z.looseObject({
  os: z.string().optional(),
  arch: z.string().optional(),
  client_version: z.string().optional(),
  locale: z.string().optional(),
  host: z.enum(["web", "client"]).optional(),
});
export type EventContext = z.infer<typeof EventContext>;

export const EventEnvelope = z.object({
  id,
  name: nonEmpty,
  schema_version: positiveInt.default(1),
  occurred_at: dateTimeWithOffset,
  source: EventSource,
  anonymous_id: id.nullish(),
  session_id: id.nullish(),
  install_id: id.nullish(),
  game_id: id.nullish(),
  build_id: id.nullish(),
  touch_id: id.nullish(),
  consent_analytics: z.boolean(),
  consent_ads: z.boolean(),
  props: jsonMap.default({}),
  context: EventContext.default({}),
});
export type EventEnvelope = z.input<typeof EventEnvelope>;

export const EventBatch = z.object({ events: z.array(z.unknown()).min(1).max(50) });
export type EventBatch = z.infer<typeof EventBatch>;

export const EventBatchResult = z.object({
  accepted: count,
  duplicates: count,
  rejected: z.array(z.object({ id: z.string().nullable(), reason: z.string() })),
});
export type EventBatchResult = z.infer<typeof EventBatchResult>;
