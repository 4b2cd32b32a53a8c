// The shared examples of what each command answers and each event carries, in
// testdata/bridge at the root of the repository (the back end's own tests read
// the same files). They are checked against the page's records when this
// module loads, so a suite that uses the fake back end fails at once when an
// example and a record part ways.
import { z } from "zod";
import commandsFile from "../../../../../testdata/bridge/commands.json";
import eventsFile from "../../../../../testdata/bridge/events.json";
import {
  AppInfo,
  DeepLink,
  InstallView,
  Notice,
  PickedFolder,
  Playtime,
  PushEvent,
  RestartOutcome,
  SessionChanged,
  SessionState,
  SignInBrowserFailed,
  UpdateSnapshot,
} from "../records";
import { COMMANDS, EVENTS, type Command, type EventName } from "../surface";

const nothing = z.null();
const text = z.string();
const textOrNull = z.string().nullable();

/** What each command answers: the record, and whether it comes as JSON text. */
export const ANSWER_FORMS: Record<Command, { schema: z.ZodType; text: boolean; nullable?: boolean }> = {
  app_info: { schema: AppInfo, text: false },
  session: { schema: SessionState, text: false },
  sign_in: { schema: text, text: false },
  sign_in_cancel: { schema: nothing, text: false },
  dev_sign_in: { schema: nothing, text: false },
  sign_out: { schema: nothing, text: false },
  access_token: { schema: textOrNull, text: false },
  check_updates: { schema: nothing, text: false },
  set_consent: { schema: nothing, text: false },
  choose_library_folder: { schema: textOrNull, text: false },
  open_external: { schema: nothing, text: false },
  take_pending_link: { schema: textOrNull, text: false },
  set_interface_locale: { schema: nothing, text: false },
  track: { schema: nothing, text: false },
  installs: { schema: z.array(InstallView), text: false },
  local_playtime: { schema: Playtime, text: false },
  install: { schema: nothing, text: false },
  pause: { schema: nothing, text: false },
  resume: { schema: nothing, text: false },
  cancel: { schema: nothing, text: false },
  update: { schema: nothing, text: false },
  repair: { schema: nothing, text: false },
  verify: { schema: nothing, text: false },
  play: { schema: nothing, text: false },
  uninstall: { schema: nothing, text: false },
  open_folder: { schema: nothing, text: false },
  client_update_state: { schema: UpdateSnapshot, text: true },
  client_update_check: { schema: UpdateSnapshot, text: true },
  client_update_restart: { schema: RestartOutcome, text: true },
  workshop_pick_folder: { schema: PickedFolder, text: true, nullable: true },
  workshop_push: { schema: nothing, text: false },
  workshop_push_cancel: { schema: nothing, text: false },
  workshop_push_running: { schema: textOrNull, text: false },
};

export const PAYLOAD_FORMS: Record<EventName, z.ZodType> = {
  "installs-changed": nothing,
  notice: Notice,
  "session-changed": SessionChanged,
  "sign-in-browser-failed": SignInBrowserFailed,
  "deep-link": DeepLink,
  "workshop-push": PushEvent,
  "client-update": UpdateSnapshot,
};

/** Why an answer does not have its command's form, or null when it does. */
export function answerProblem(command: Command, answer: unknown): string | null {
  const form = ANSWER_FORMS[command];
  let value = answer;
  if (form.text) {
    if (answer === null && form.nullable) return null;
    if (typeof answer !== "string") return "expected JSON text";
    try {
      value = JSON.parse(answer);
    } catch {
      return "not JSON";
    }
  }
  const read = form.schema.safeParse(value);
  return read.success ? null : JSON.stringify(read.error.issues[0]);
}

export function payloadProblem(event: EventName, payload: unknown): string | null {
  const read = PAYLOAD_FORMS[event].safeParse(payload);
  return read.success ? null : JSON.stringify(read.error.issues[0]);
}

interface CommandExamples {
  args: Record<string, unknown>;
  answer_is_text: boolean;
  answers: Record<string, unknown>;
}

export const COMMAND_EXAMPLES = commandsFile as unknown as Record<Command, CommandExamples>;
export const EVENT_EXAMPLES = eventsFile as unknown as Record<EventName, { payloads: Record<string, unknown> }>;

/** Every way the shared examples part from the page's records; empty when they agree. */
export function fixtureProblems(): string[] {
  const problems: string[] = [];
  const same = (a: readonly string[], b: readonly string[]) => [...a].sort().join() === [...b].sort().join();
  if (!same(Object.keys(COMMAND_EXAMPLES), COMMANDS)) problems.push("commands.json does not name every command once");
  if (!same(Object.keys(EVENT_EXAMPLES), EVENTS)) problems.push("events.json does not name every event once");
  for (const command of COMMANDS) {
    const examples = COMMAND_EXAMPLES[command];
    if (!examples) continue;
    if (examples.answer_is_text !== ANSWER_FORMS[command].text) problems.push(`${command}: answer_is_text`);
    for (const [name, answer] of Object.entries(examples.answers)) {
      const problem = answerProblem(command, answer);
      if (problem) problems.push(`${command}.${name}: ${problem}`);
    }
  }
  for (const event of EVENTS) {
    for (const [name, payload] of Object.entries(EVENT_EXAMPLES[event]?.payloads ?? {})) {
      const problem = payloadProblem(event, payload);
      if (problem) problems.push(`${event}.${name}: ${problem}`);
    }
  }
  return problems;
}

const problems = fixtureProblems();
if (problems.length) throw new Error(`testdata/bridge does not match the page's records:\n${problems.join("\n")}`);

/** An example answer, parsed when it is JSON text. */
export function exampleAnswer<T = unknown>(command: Command, name: string): T {
  const answer = COMMAND_EXAMPLES[command].answers[name];
  if (answer === undefined) throw new Error(`no example ${command}.${name}`);
  return (typeof answer === "string" && ANSWER_FORMS[command].text ? JSON.parse(answer) : structuredClone(answer)) as T;
}

/** The JSON text of a snapshot with its keys in the back end's order: the status and its fields, then the rest. */
export function snapshotText(s: UpdateSnapshot): string {
  const fields: Record<string, unknown> = { status: s.status };
  if (s.status === "downloading") Object.assign(fields, { version: s.version, percent: s.percent });
  if (s.status === "ready" || s.status === "installing") fields.version = s.version;
  if (s.status === "failed") Object.assign(fields, s.reason !== undefined ? { message: s.message, reason: s.reason } : { message: s.message });
  if (s.status === "failed" && s.version !== undefined) Object.assign(fields, { version: s.version, failed_at: s.failed_at });
  if (s.status === "disabled" && s.reason !== undefined) Object.assign(fields, { reason: s.reason, message: s.message });
  if (s.status === "disabled" && s.folder !== undefined) fields.folder = s.folder;
  return JSON.stringify({ ...fields, current_version: s.current_version, required: s.required, notes: s.notes });
}

/** The JSON text of a restart outcome with its keys in the back end's order. */
export function restartOutcomeText(o: RestartOutcome): string {
  return JSON.stringify(
    o.outcome === "restarting" ? { outcome: "restarting" } : { outcome: "blocked", running: o.running, writing: o.writing, downloads: o.downloads },
  );
}

/** The JSON text of a picked folder with its keys in the back end's order. */
export function pickedFolderText(f: PickedFolder): string {
  return JSON.stringify({
    token: f.token, path: f.path, name: f.name, files: f.files, bytes: f.bytes, exes: f.exes, exes_truncated: f.exes_truncated,
  });
}
