// Which form a counted text takes. French counts 0 as singular; a few French
// texts treat only 1 as singular and pass `strictOne`.
import type { Locale } from "./locales";

export function isSingular(locale: Locale, n: number, strictOne = false): boolean {
  if (locale === "fr" && !strictOne) return n === 0 || n === 1;
  return n === 1;
}

export function plural(locale: Locale) {
  return (n: number, one: string, other: string, strictOne = false): string =>
    isSingular(locale, n, strictOne) ? one : other;
}
