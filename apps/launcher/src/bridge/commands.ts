// Every command of the back end's command surface and every event the page
// listens to, with the application operations the shell and settings use.
import { invoke } from "./bridge";
import type { AppInfo, SessionState } from "./records";

export const COMMANDS = [
  // application
  "app_info",
  "session",
  "sign_in",
  "sign_in_cancel",
  "dev_sign_in",
  "sign_out",
  "access_token",
  "check_updates",
  "set_consent",
  "choose_library_folder",
  "open_external",
  "take_pending_link",
  "set_interface_locale",
  "track",
  // installs
  "installs",
  "local_playtime",
  "install",
  "pause",
  "resume",
  "cancel",
  "update",
  "repair",
  "verify",
  "play",
  "uninstall",
  "open_folder",
  // client update
  "client_update_state",
  "client_update_check",
  "client_update_restart",
  // publishing
  "workshop_pick_folder",
  "workshop_push",
  "workshop_push_cancel",
  "workshop_push_running",
] as const;

export type Command = (typeof COMMANDS)[number];

export const EVENTS = [
  "installs-changed",
  "notice",
  "session-changed",
  "deep-link",
  "workshop-push",
  "client-update",
] as const;

export type EventName = (typeof EVENTS)[number];

const ignore = () => null;

export const app = {
  info: () => invoke<AppInfo>("app_info"),
  session: () => invoke<SessionState>("session"),
  signIn: () => invoke<null>("sign_in"),
  cancelSignIn: () => invoke<null>("sign_in_cancel"),
  devSignIn: (email: string) => invoke<null>("dev_sign_in", { email }),
  signOut: () => invoke<null>("sign_out"),
  accessToken: () => invoke<string | null>("access_token"),
  checkUpdates: () => invoke<null>("check_updates"),
  setConsent: (share: boolean) => invoke<null>("set_consent", { share }),
  chooseLibraryFolder: () => invoke<string | null>("choose_library_folder"),
  openExternal: (url: string) => invoke<null>("open_external", { url }),
  takePendingLink: () => invoke<string | null>("take_pending_link"),
  // Reporting the locale and usage events must never disturb the caller.
  setInterfaceLocale: (locale: string) =>
    invoke<null>("set_interface_locale", { locale }).catch(ignore),
  track: (name: string, gameId: string | null = null, props: Record<string, unknown> = {}) =>
    invoke<null>("track", { name, gameId, props }).catch(ignore),
};
