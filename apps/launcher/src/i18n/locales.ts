// The interface languages, and how the one in use is chosen at start.

export const LOCALES = [
  { code: "en", name: "English", intl: "en-US" },
  { code: "fr", name: "Français", intl: "fr-FR" },
  { code: "es", name: "Español", intl: "es-ES" },
  { code: "de", name: "Deutsch", intl: "de-DE" },
] as const;

export type Locale = (typeof LOCALES)[number]["code"];

export const FALLBACK_LOCALE: Locale = "en";
export const LOCALE_STORAGE_KEY = "velmarix.locale";

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && LOCALES.some((l) => l.code === value);
}

export function intlLocale(locale: Locale): string {
  return LOCALES.find((l) => l.code === locale)?.intl ?? "en-US";
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function readStoredLocale(storage: StorageLike | null): Locale | null {
  try {
    const stored = storage?.getItem(LOCALE_STORAGE_KEY);
    return isLocale(stored) ? stored : null;
  } catch {
    // A storage that cannot be read counts as no choice.
    return null;
  }
}

export function storeLocale(storage: StorageLike | null, locale: Locale): void {
  try {
    storage?.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // The choice then lasts only for the page's life.
  }
}

function languageCode(tag: string): string {
  return tag.trim().toLowerCase().split(/[-_]/)[0] ?? "";
}

export function localeAtStart(
  storage: StorageLike | null,
  languages: readonly string[] | undefined,
  language: string | undefined,
): Locale {
  const stored = readStoredLocale(storage);
  if (stored) return stored;
  const preferred = languages && languages.length > 0 ? languages : language ? [language] : [];
  for (const tag of preferred) {
    const code = languageCode(tag);
    if (isLocale(code)) return code;
  }
  return FALLBACK_LOCALE;
}

function browserStorage(): StorageLike | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function browserLocaleAtStart(): Locale {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  return localeAtStart(browserStorage(), nav?.languages, nav?.language);
}

export { browserStorage };
