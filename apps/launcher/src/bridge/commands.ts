// The application operations the shell and settings use, over the typed
// command surface.
import { invoke } from "./bridge";

export { COMMANDS, EVENTS, type Command, type EventName } from "./surface";

const ignore = () => null;

export const app = {
  info: () => invoke("app_info"),
  session: () => invoke("session"),
  signIn: () => invoke("sign_in"),
  cancelSignIn: () => invoke("sign_in_cancel"),
  devSignIn: (email: string) => invoke("dev_sign_in", { email }),
  signOut: () => invoke("sign_out"),
  accessToken: () => invoke("access_token"),
  checkUpdates: () => invoke("check_updates"),
  setConsent: (share: boolean) => invoke("set_consent", { share }),
  chooseLibraryFolder: () => invoke("choose_library_folder"),
  openExternal: (url: string) => invoke("open_external", { url }),
  takePendingLink: () => invoke("take_pending_link"),
  // Reporting the locale and usage events must never disturb the caller.
  setInterfaceLocale: (locale: string) => invoke("set_interface_locale", { locale }).catch(ignore),
  track: (name: string, gameId: string | null = null, props: Record<string, unknown> = {}) =>
    invoke("track", { name, gameId, props }).catch(ignore),
};
