// Records of curation: the queue, a game's file, decisions and the event log.
import { z } from "zod";
import {
  count, dateTimeWithOffset, id, jsonMap, nonEmpty, positiveInt, queryInt, textOrNull, time, trimText, userId,
} from "./fields";
import { REASON_REQUIRED_MESSAGE, RELEASE_RULE_MESSAGE } from "./input_rules";
import { GameRef, Recipe, StudioRef } from "./store";
import { BuildSummary, WorkshopGame } from "./workshop";
import { DecisionOutcome, GameStatus } from "./values";

export const CurationQueue = z.object({
  items: z.array(
    z.object({
      game: z.object({ id, slug: z.string(), title: z.string(), studio: StudioRef, genre: z.string() }),
      submitted_at: time,
      waiting_days: count,
      status: z.enum(["submitted", "in_review"]),
    }),
  ),
});
export type CurationQueue = z.infer<typeof CurationQueue>;

export const CharterLogEntry = z.object({
  charter_version: z.string(),
  accepted_at: time,
  user_id: userId,
  build_id: id.nullable(),
  via: z.enum(["web", "cli", "publish_token"]),
});
export type CharterLogEntry = z.infer<typeof CharterLogEntry>;

export const Decision = z.object({
  id,
  game: GameRef,
  curator: z.object({ id: userId, display_name: z.string().nullable() }),
  outcome: DecisionOutcome,
  reason: nonEmpty,
  velmarix_no: positiveInt.nullable(),
  release_at: time.nullable(),
  decided_at: time,
});
export type Decision = z.infer<typeof Decision>;
export const DecisionPage = z.object({ items: z.array(Decision), next_cursor: z.string().nullable() });
export type DecisionPage = z.infer<typeof DecisionPage>;

export const CurationFile = z.object({
  game: WorkshopGame,
  submission: z.object({
    id,
    submitted_at: time,
    review_started_at: time.nullable(),
    recipe_snapshot: Recipe,
    pre_screen: z.object({ engine: z.string(), status: z.string() }),
  }),
  build: BuildSummary.nullable(),
  charter_log: z.array(CharterLogEntry),
  decisions: z.array(Decision),
  next_velmarix_no: positiveInt,
  /** The service's word that the reading curator belongs to the game's studio; absent from older services. */
  conflict_of_interest: z.boolean().default(false),
});
export type CurationFile = z.infer<typeof CurationFile>;

export const GameState = z.object({
  id,
  slug: z.string(),
  title: z.string(),
  status: GameStatus,
  velmarix_no: positiveInt.nullable(),
  batch_no: positiveInt.nullable(),
  release_at: time.nullable(),
  released_at: time.nullable(),
});
export type GameState = z.infer<typeof GameState>;

export const ReleaseWhen = z.union([z.literal("now"), z.object({ at: dateTimeWithOffset })]);
export type ReleaseWhen = z.infer<typeof ReleaseWhen>;

export const DecisionRequest = z
  .object({
    outcome: DecisionOutcome,
    reason: z.string().transform(trimText).pipe(z.string().min(1, REASON_REQUIRED_MESSAGE)),
    release: ReleaseWhen.optional(),
  })
  .refine((d) => (d.outcome === "accepted") === (d.release !== undefined), {
    message: RELEASE_RULE_MESSAGE,
    path: ["release"],
  });
export type DecisionRequest = z.input<typeof DecisionRequest>;

export const EventQuery = z.object({
  after: z.string().optional(),
  name: z.string().optional(),
  user_id: z.string().optional(),
  game_id: id.optional(),
  limit: queryInt(1, 500).optional(),
});
export type EventQuery = z.input<typeof EventQuery>;

export const EventPage = z.object({
  items: z.array(
    z.object({
      id,
      name: z.string(),
      occurred_at: time,
      received_at: time,
      source: z.string(),
      user_id: textOrNull,
      anonymous_id: textOrNull,
      install_id: textOrNull,
      game_id: textOrNull,
      build_id: textOrNull,
      touch_id: textOrNull,
      consent_analytics: z.boolean(),
      consent_ads: z.boolean(),
      props: jsonMap,
      context: jsonMap,
    }),
  ),
  next_after: z.string().nullable(),
});
export type EventPage = z.infer<typeof EventPage>;
