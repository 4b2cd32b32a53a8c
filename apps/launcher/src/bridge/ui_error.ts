// Back-end failures as the user reads them: a UiError's code picks the
// catalogue text of the interface language; unknown codes show the back end's
// own English sentence.
import { bundle, type Bundle } from "../i18n/bundle";
import { FALLBACK_LOCALE, type Locale } from "../i18n/locales";
import { LaunchCause, type UiError } from "./records";

export function isUiError(value: unknown): value is UiError {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { code?: unknown }).code === "string" &&
    typeof (value as { text?: unknown }).text === "string"
  );
}

function numberParam(params: Record<string, unknown>, key: string): number {
  const v = params[key];
  const num = typeof v === "number" ? v : typeof v === "string" ? Number(v) : NaN;
  return Number.isFinite(num) ? num : 0;
}

function textParam(params: Record<string, unknown>, key: string): string {
  const v = params[key];
  return v === undefined || v === null ? "" : String(v);
}

export function translateUiError(b: Bundle, error: UiError): string {
  const params =
    error.params && typeof error.params === "object" ? (error.params as Record<string, unknown>) : {};
  const native = b.t.launcher.native;
  switch (error.code) {
    case "no_space":
      return native.no_space(b.fmt.bytes(numberParam(params, "needed_bytes")), b.fmt.bytes(numberParam(params, "free_bytes")));
    case "files_verified":
      return native.files_verified(b.fmt.number(numberParam(params, "count")));
    case "game_crashed":
      // An exit code is an identifier, not an amount: plain digits, no grouping.
      return native.game_crashed(textParam(params, "title"), String(numberParam(params, "exit_code")));
    case "push_cancelled_uploaded":
      return native.push_cancelled_uploaded(textParam(params, "build_id"));
    case "folder_has_link":
      return native.folder_has_link(textParam(params, "path"));
    case "record_too_large":
      return native.record_too_large(textParam(params, "record"));
    case "record_unreadable":
      return native.record_unreadable(textParam(params, "record"));
    case "staging_renamed":
      return native.staging_renamed(textParam(params, "path"));
    case "update_refused":
      // The reason is the back end's own (English) account of the folder.
      return native.update_refused(textParam(params, "reason"));
    case "install_refused":
      return native.install_refused(textParam(params, "reason"));
    case "repair_refused":
      return native.repair_refused(textParam(params, "reason"));
    case "other": {
      // A failed start keeps the code "other"; its reason says which, its
      // cause a common one the page words itself, and its detail is the
      // system's own (English) account of it.
      const launch = b.t.launcher.launchFailure;
      if (params.reason === "start_failed") {
        const cause = LaunchCause.safeParse(params.cause);
        return launch.start_failed(cause.success ? launch.causes[cause.data] : textParam(params, "detail"));
      }
      if (params.reason === "needs_admin") return launch.needs_admin;
      // The drive is named as the system names it: a path.
      if (params.reason === "noexec_drive") return launch.noexec_drive(textParam(params, "drive"));
      return error.text;
    }
  }
  // Only own entries count: a code such as "constructor" must not reach the prototype.
  if (Object.hasOwn(native, error.code)) {
    const entry = (native as Record<string, unknown>)[error.code];
    if (typeof entry === "string") return entry;
  }
  return error.text;
}

export function errorText(b: Bundle, failure: unknown): string {
  if (isUiError(failure)) return translateUiError(b, failure);
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export class LocalizedError extends Error {
  override readonly name = "LocalizedError";
  readonly code: string;
  constructor(message: string, code: string) {
    super(message);
    this.code = code;
  }
}

// The locale of the texts thrown by install actions; the shell keeps it equal
// to the interface locale.
let bridgeLocale: Locale = FALLBACK_LOCALE;

export function setBridgeLocale(locale: Locale): void {
  bridgeLocale = locale;
}

export function bridgeBundle(): Bundle {
  return bundle(bridgeLocale);
}

export function localizeFailure(failure: unknown): unknown {
  return isUiError(failure) ? new LocalizedError(translateUiError(bridgeBundle(), failure), failure.code) : failure;
}
