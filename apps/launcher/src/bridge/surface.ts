// The back end's command surface and the events the page listens to, by
// name: what each command takes and answers, what each event carries. `invoke`
// and `subscribe` are typed from these maps, so a misspelt name, a missing
// argument or a misread answer is a compile error.
import type {
  AppInfo,
  DeepLink,
  GameRef,
  InstallView,
  Notice,
  PushEvent,
  PushRequest,
  SessionChanged,
  SessionState,
  SignInBrowserFailed,
  UpdateSnapshot,
  Channel,
} from "./records";

type NoArgs = Record<string, never>;
type GameArgs = { gameId: string; channel: Channel };

export interface CommandMap {
  // application
  app_info: { args: NoArgs; answer: AppInfo };
  session: { args: NoArgs; answer: SessionState };
  // The address of the sign-in page handed to the browser.
  sign_in: { args: NoArgs; answer: string };
  sign_in_cancel: { args: NoArgs; answer: null };
  dev_sign_in: { args: { email: string }; answer: null };
  sign_out: { args: NoArgs; answer: null };
  access_token: { args: NoArgs; answer: string | null };
  check_updates: { args: NoArgs; answer: null };
  set_consent: { args: { share: boolean }; answer: null };
  choose_library_folder: { args: NoArgs; answer: string | null };
  open_external: { args: { url: string }; answer: null };
  take_pending_link: { args: NoArgs; answer: string | null };
  set_interface_locale: { args: { locale: string }; answer: null };
  track: { args: { name: string; gameId: string | null; props: Record<string, unknown> }; answer: null };
  // installs
  installs: { args: NoArgs; answer: InstallView[] };
  local_playtime: { args: NoArgs; answer: Record<string, number> };
  install: { args: { game: GameRef; channel: Channel }; answer: null };
  pause: { args: GameArgs; answer: null };
  resume: { args: GameArgs; answer: null };
  cancel: { args: GameArgs; answer: null };
  update: { args: GameArgs; answer: null };
  repair: { args: GameArgs; answer: null };
  verify: { args: GameArgs; answer: null };
  play: { args: GameArgs; answer: null };
  uninstall: { args: GameArgs; answer: null };
  open_folder: { args: GameArgs; answer: null };
  // client update
  // These three answer JSON text (an UpdateSnapshot, a RestartOutcome), read
  // with readJsonAnswer.
  client_update_state: { args: NoArgs; answer: string };
  client_update_check: { args: NoArgs; answer: string };
  client_update_restart: { args: { confirm: boolean }; answer: string };
  // publishing
  // A PickedFolder as JSON text, or null when the dialog was closed.
  workshop_pick_folder: { args: NoArgs; answer: string | null };
  workshop_push: { args: { request: PushRequest }; answer: null };
  workshop_push_cancel: { args: NoArgs; answer: null };
  workshop_push_running: { args: NoArgs; answer: string | null };
}

export type Command = keyof CommandMap;
export type ArgsOf<C extends Command> = CommandMap[C]["args"];
export type AnswerOf<C extends Command> = CommandMap[C]["answer"];

export interface EventMap {
  "installs-changed": null;
  notice: Notice;
  "session-changed": SessionChanged;
  "sign-in-browser-failed": SignInBrowserFailed;
  "deep-link": DeepLink;
  "workshop-push": PushEvent;
  "client-update": UpdateSnapshot;
}

export type EventName = keyof EventMap;
export type PayloadOf<E extends EventName> = EventMap[E];

// Written out as records so that a name added to a map and not here (or the
// reverse) does not compile.
const COMMAND_NAMES: Record<Command, true> = {
  app_info: true,
  session: true,
  sign_in: true,
  sign_in_cancel: true,
  dev_sign_in: true,
  sign_out: true,
  access_token: true,
  check_updates: true,
  set_consent: true,
  choose_library_folder: true,
  open_external: true,
  take_pending_link: true,
  set_interface_locale: true,
  track: true,
  installs: true,
  local_playtime: true,
  install: true,
  pause: true,
  resume: true,
  cancel: true,
  update: true,
  repair: true,
  verify: true,
  play: true,
  uninstall: true,
  open_folder: true,
  client_update_state: true,
  client_update_check: true,
  client_update_restart: true,
  workshop_pick_folder: true,
  workshop_push: true,
  workshop_push_cancel: true,
  workshop_push_running: true,
};

const EVENT_NAMES: Record<EventName, true> = {
  "installs-changed": true,
  notice: true,
  "session-changed": true,
  "sign-in-browser-failed": true,
  "deep-link": true,
  "workshop-push": true,
  "client-update": true,
};

export const COMMANDS = Object.keys(COMMAND_NAMES) as readonly Command[];
export const EVENTS = Object.keys(EVENT_NAMES) as readonly EventName[];
