// The records the back end answers with and the payloads of its events, as
// the page reads them: each declared once as a schema, its type inferred. The
// shared fixtures of testdata/bridge are checked against these schemas, and the
// answers that cross the bridge as JSON text are read through them.
import "../schemas/jitless";
import { z } from "zod";

export const Channel = z.enum(["stable", "beta", "demo"]);
export type Channel = z.infer<typeof Channel>;

export const UiError = z.object({
  code: z.string(),
  text: z.string(),
  params: z.record(z.string(), z.unknown()).optional(),
});
export type UiError = z.infer<typeof UiError>;

// The common cause of a start the system refused, sent beside the system's
// English text so that the page words it itself.
export const LaunchCause = z.enum(["no_permission", "missing", "not_program"]);
export type LaunchCause = z.infer<typeof LaunchCause>;

export const Consent = z.object({ ads: z.boolean(), analytics: z.boolean(), diagnostics: z.boolean() });
export type Consent = z.infer<typeof Consent>;

export const Studio = z.object({
  id: z.string(),
  name: z.string(),
  role: z.string(),
  // Left out (or null) when the service gave none.
  publish_access: z.string().nullish(),
});
export type Studio = z.infer<typeof Studio>;

export const Me = z.object({
  id: z.string(),
  studios: z.array(Studio),
  locale: z.string().nullable(),
  email: z.string(),
  display_name: z.string().nullable(),
  consent: Consent.nullable(),
  roles: z.array(z.string()),
});
export type Me = z.infer<typeof Me>;

export const LastUser = z.object({
  id: z.string(),
  display_name: z.string().nullable(),
  roles: z.array(z.string()),
  has_studio: z.boolean(),
});
export type LastUser = z.infer<typeof LastUser>;

export const AppInfo = z.object({
  version: z.string(),
  build_env: z.string(),
  forced_locale: z.string().nullable(),
  api_url: z.string(),
  web_url: z.string(),
  install_id: z.string(),
  local: z.boolean(),
  simulated: z.array(z.string()),
  signing_key_ids: z.array(z.string()),
  library_dir: z.string().nullable(),
});
export type AppInfo = z.infer<typeof AppInfo>;

export const SessionState = z.object({
  signed_in: z.boolean(),
  online: z.boolean(),
  user: Me.nullable(),
  last_user: LastUser.nullable(),
  consent_asked: z.boolean(),
  share_play_data: z.boolean(),
});
export type SessionState = z.infer<typeof SessionState>;

// 0 to 1 as the back end writes it; the views clamp whatever comes.
const progress = z.number();

export const InstallState = z.discriminatedUnion("status", [
  z.object({ status: z.literal("queued") }),
  // waiting_for_network: a transfer stalled or failed and is tried again; sent only while true.
  z.object({ status: z.literal("downloading"), progress, waiting_for_network: z.boolean().optional() }),
  z.object({ status: z.literal("paused"), progress }),
  z.object({ status: z.literal("verifying") }),
  z.object({ status: z.literal("installed"), version: z.string() }),
  z.object({ status: z.literal("update_available"), download_bytes: z.number().nonnegative(), version: z.string() }),
  z.object({ status: z.literal("running") }),
  z.object({ status: z.literal("needs_repair") }),
  z.object({ status: z.literal("uninstall_unfinished") }),
  // The page's own state for a game and channel the list does not hold.
  z.object({ status: z.literal("not_installed") }),
]);
export type InstallState = z.infer<typeof InstallState>;

export const InstallView = z.object({
  game_id: z.string(),
  slug: z.string(),
  title: z.string(),
  channel: Channel,
  dir: z.string(),
  state: InstallState,
  version: z.string().nullable(),
  build_id: z.string().nullable(),
  bytes_done: z.number().nonnegative(),
  bytes_total: z.number().nonnegative(),
  bytes_per_second: z.number().nonnegative(),
  error: UiError.nullable(),
});
export type InstallView = z.infer<typeof InstallView>;

export const Playtime = z.record(z.string(), z.number().nonnegative());
export type Playtime = z.infer<typeof Playtime>;

export const GameRef = z.object({ id: z.string(), slug: z.string(), title: z.string() });
export type GameRef = z.infer<typeof GameRef>;

// A notice about a game names it, so that it takes the place of the earlier
// notice about that game.
export const Notice = z.object({ level: z.enum(["error", "info"]), message: UiError, game_id: z.string().optional() });
export type Notice = z.infer<typeof Notice>;

export const SessionChanged = z.union([
  z.object({ ok: z.literal(true) }),
  z.object({ ok: z.literal(false), message: UiError.optional() }),
]);
export type SessionChanged = z.infer<typeof SessionChanged>;

// A browser sign-in whose page no browser opened (the desktop's handler
// failed): the sign-in page's address, as the sign_in command answered it.
export const SignInBrowserFailed = z.object({ url: z.string() });
export type SignInBrowserFailed = z.infer<typeof SignInBrowserFailed>;

export const DeepLink = z.object({ slug: z.string() });
export type DeepLink = z.infer<typeof DeepLink>;

// The self-update state: one flat object, the status's tag and fields beside
// the version, the required flag and the notes. There is no nested status. A
// client that runs from a folder not its own is "disabled" with a reason
// ("not_own_folder") and the back end's sentence that names the folder; one
// whose folder no update can replace, with "folder_unchangeable" and the
// folder. A client put back after an update that did not start is "failed"
// with the reason "did_not_start" ("could_not_replace" when it started but
// could not take the folder's place), the version put back and when.
const snapshotFields = {
  current_version: z.string(),
  required: z.boolean(),
  notes: z.string().nullable(),
};
export const UpdateSnapshot = z.discriminatedUnion("status", [
  z.object({
    status: z.literal("disabled"),
    reason: z.string().optional(),
    message: z.string().optional(),
    folder: z.string().optional(),
    ...snapshotFields,
  }),
  z.object({ status: z.literal("idle"), ...snapshotFields }),
  z.object({ status: z.literal("checking"), ...snapshotFields }),
  z.object({ status: z.literal("up_to_date"), ...snapshotFields }),
  z.object({
    status: z.literal("downloading"),
    version: z.string(),
    percent: z.number().int().min(0).max(100).nullable(),
    ...snapshotFields,
  }),
  z.object({ status: z.literal("ready"), version: z.string(), ...snapshotFields }),
  z.object({
    status: z.literal("failed"),
    message: z.string(),
    reason: z.string().optional(),
    version: z.string().optional(),
    failed_at: z.number().optional(),
    ...snapshotFields,
  }),
  z.object({ status: z.literal("installing"), version: z.string(), ...snapshotFields }),
]);
export type UpdateSnapshot = z.infer<typeof UpdateSnapshot>;
export type UpdateStatusName = UpdateSnapshot["status"];

export const RestartOutcome = z.discriminatedUnion("outcome", [
  z.object({ outcome: z.literal("restarting") }),
  z.object({
    outcome: z.literal("blocked"),
    running: z.array(z.string()),
    writing: z.array(z.string()),
    downloads: z.number().int().nonnegative(),
  }),
]);
export type RestartOutcome = z.infer<typeof RestartOutcome>;

export const PickedFolder = z.object({
  token: z.string(),
  path: z.string(),
  name: z.string(),
  files: z.number().int().nonnegative(),
  bytes: z.number().int().nonnegative(),
  exes: z.array(z.string()),
  exes_truncated: z.boolean(),
});
export type PickedFolder = z.infer<typeof PickedFolder>;

export const PushRequest = z.object({
  folder_token: z.string(),
  game_id: z.string(),
  slug: z.string(),
  channel: z.string(),
  version: z.string(),
  exe: z.string(),
  charter_version: z.string(),
});
export type PushRequest = z.infer<typeof PushRequest>;

export const PushProgress = z.object({
  bytes_done: z.number().nonnegative(),
  bytes_total: z.number().nonnegative(),
  chunks_done: z.number().nonnegative(),
  chunks_total: z.number().nonnegative(),
  phase: z.string(),
});
export type PushProgress = z.infer<typeof PushProgress>;

export const PushResult = z.object({
  build_id: z.string(),
  bytes_uploaded: z.number().nonnegative(),
  channel: z.string(),
  chunks_total: z.number().nonnegative(),
  chunks_uploaded: z.number().nonnegative(),
  download_size: z.number().nonnegative(),
  exe: z.string(),
  files: z.number().nonnegative(),
  game_id: z.string(),
  game_status: z.string(),
  install_size: z.number().nonnegative(),
  manifest_id: z.string(),
  promoted: z.boolean(),
  review_required: z.boolean(),
  scan_status: z.string().nullable(),
  slug: z.string(),
  status: z.string(),
  version: z.string(),
});
export type PushResult = z.infer<typeof PushResult>;

export const PushEvent = z.discriminatedUnion("state", [
  z.object({ game_id: z.string(), progress: PushProgress, state: z.literal("running") }),
  z.object({ game_id: z.string(), result: PushResult, state: z.literal("done") }),
  z.object({ game_id: z.string(), state: z.literal("cancelled") }),
  z.object({ error: UiError, game_id: z.string(), state: z.literal("failed") }),
]);
export type PushEvent = z.infer<typeof PushEvent>;

/**
 * Reads an answer that the back end writes as JSON text (the self-update
 * snapshot and restart outcome, the picked folder): the text is parsed and
 * checked against the record. A value that is already parsed is checked as it
 * is. Anything that does not read fails with a plain error.
 */
export function readJsonAnswer<T>(schema: z.ZodType<T>, answer: unknown, what: string): T {
  let value = answer;
  if (typeof answer === "string") {
    try {
      value = JSON.parse(answer);
    } catch {
      throw new Error(`The back end's ${what} is not JSON.`);
    }
  }
  const read = schema.safeParse(value);
  if (!read.success) throw new Error(`The back end's ${what} does not read: ${read.error.issues[0]?.message ?? "invalid"}.`);
  return read.data;
}
