// The current interface locale: chosen at start, changed by the user's pick
// (stored) or by the forced locale (never stored), and reported after every
// change through `report` (start-up reports it to the back end and to the
// bridge's error translation; the locales sit below the bridge).
import { isLocale, localeAtStart, storeLocale, type Locale, type StorageLike } from "./locales";

export interface LocaleControllerDeps {
  storage: StorageLike | null;
  languages: readonly string[] | undefined;
  language: string | undefined;
  report: (locale: Locale) => void;
  setDocumentLang: (locale: Locale) => void;
}

// The forced value: the application's when it has one, else the user's profile.
export function forcedLocale(appForced: string | null | undefined, profileLocale: string | null | undefined): string | null {
  return appForced || profileLocale || null;
}

export class LocaleController {
  private current: Locale;
  private lastForced: string | null = null;
  private readonly listeners = new Set<(locale: Locale) => void>();

  constructor(private readonly deps: LocaleControllerDeps) {
    this.current = localeAtStart(deps.storage, deps.languages, deps.language);
    this.deps.setDocumentLang(this.current);
    this.deps.report(this.current);
  }

  get locale(): Locale {
    return this.current;
  }

  subscribe(listener: (locale: Locale) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  apply(locale: Locale, store: boolean): void {
    if (store) storeLocale(this.deps.storage, locale);
    const changed = locale !== this.current;
    this.current = locale;
    this.deps.setDocumentLang(locale);
    if (!changed) return;
    this.deps.report(locale);
    for (const listener of [...this.listeners]) listener(locale);
  }

  // A user's pick in the language picker.
  pick(locale: Locale): void {
    this.apply(locale, true);
  }

  // Called whenever the application info or the signed-in profile changes.
  // An unsupported code is ignored rather than switching to the fallback:
  // it should not take the user's own language away.
  setForced(value: string | null): void {
    if (value === this.lastForced) return;
    this.lastForced = value;
    if (value && isLocale(value) && value !== this.current) this.apply(value, false);
  }
}
