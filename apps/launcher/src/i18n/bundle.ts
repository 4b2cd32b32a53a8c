// One locale's catalogue, formatters and labels, built once and kept.
import { de } from "./catalogue/de";
import { en } from "./catalogue/en";
import { es } from "./catalogue/es";
import { fr } from "./catalogue/fr";
import type { Catalogue } from "./catalogue/types";
import { makeFormatters, type Formatters } from "./format";
import { makeLabels, type Labels } from "./labels";
import { FALLBACK_LOCALE, isLocale, type Locale } from "./locales";

export const CATALOGUES: Record<Locale, Catalogue> = { en, fr, es, de };

export interface Bundle {
  locale: Locale;
  t: Catalogue;
  fmt: Formatters;
  labels: Labels;
}

const bundles = new Map<Locale, Bundle>();

export function bundle(locale: string): Bundle {
  const code: Locale = isLocale(locale) ? locale : FALLBACK_LOCALE;
  let b = bundles.get(code);
  if (!b) {
    const t = CATALOGUES[code];
    const fmt = makeFormatters(code, t);
    b = { locale: code, t, fmt, labels: makeLabels(t, fmt) };
    bundles.set(code, b);
  }
  return b;
}

// The text of a service error code, for the web-API client's error description.
export function serviceErrorMessage(b: Bundle, code: string | null | undefined, fallback?: string | null): string {
  const known = code && Object.hasOwn(b.labels.ERROR_CODE_MESSAGES, code) ? b.labels.ERROR_CODE_MESSAGES[code] : undefined;
  return known ?? fallback ?? b.t.store.genericError;
}
