// The formatters of one locale: numbers, prices, sizes, dates and durations,
// with the locale's number and date formats and the catalogue's unit words.
import type { Catalogue } from "./catalogue/types";
import { intlLocale, type Locale } from "./locales";

export type TimeInput = string | number | Date | null | undefined;

export interface Formatters {
  number(value: number, options?: Intl.NumberFormatOptions): string;
  percent(ratio: number): string;
  price(cents: number, currency?: string): string;
  money(cents: number, currency?: string): string;
  date(text: string): string;
  dateTime(text: string, seconds?: boolean): string;
  bytes(n: number): string;
  duration(seconds: number): string;
  playtime(seconds: number): string;
  lastPlayed(time: TimeInput, now?: TimeInput): string;
  downloadRate(bytesPerSecond: number, secondsLeft: number | null): string;
  padNo(n: number): string;
  velmarixNo(n: number): string;
  batchTitle(n: number): string;
  /** A label and its value joined by a colon, spaced the locale's way ("Contenu : …" in French). */
  labelled(label: string, value: string): string;
}

const DAY_MS = 86_400_000;

function toMillis(time: TimeInput): number | null {
  if (time === null || time === undefined || time === "") return null;
  const ms = time instanceof Date ? time.getTime() : typeof time === "number" ? time : Date.parse(time);
  return Number.isFinite(ms) ? ms : null;
}

export function makeFormatters(locale: Locale, t: Catalogue): Formatters {
  const tag = intlLocale(locale);
  const numberFormats = new Map<string, Intl.NumberFormat>();
  const dateFormats = new Map<string, Intl.DateTimeFormat>();

  const numberFormat = (options: Intl.NumberFormatOptions = {}) => {
    const key = JSON.stringify(options);
    let nf = numberFormats.get(key);
    if (!nf) {
      nf = new Intl.NumberFormat(tag, options);
      numberFormats.set(key, nf);
    }
    return nf;
  };
  const dateFormat = (options: Intl.DateTimeFormatOptions) => {
    const key = JSON.stringify(options);
    let df = dateFormats.get(key);
    if (!df) {
      df = new Intl.DateTimeFormat(tag, options);
      dateFormats.set(key, df);
    }
    return df;
  };

  const number = (value: number, options?: Intl.NumberFormatOptions) =>
    numberFormat(options).format(value);

  const currencyText = (cents: number, currency: string, fractionDigits: number) => {
    const amount = cents / 100;
    try {
      return numberFormat({
        style: "currency",
        currency,
        minimumFractionDigits: fractionDigits,
        maximumFractionDigits: fractionDigits,
      }).format(amount);
    } catch {
      // A code the number format does not accept is still shown, plainly.
      return `${currency} ${number(amount, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
    }
  };

  const bytes = (n: number) => {
    const units = t.format.bytes;
    if (n < 1_000) return `${number(n)} ${units.B}`;
    if (n < 1_000_000) return `${number(Math.round(n / 1_000))} ${units.KB}`;
    if (n < 1_000_000_000) return `${number(Math.round(n / 1_000_000))} ${units.MB}`;
    return `${number(n / 1_000_000_000, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} ${units.GB}`;
  };

  const duration = (seconds: number) => {
    const m = Math.floor(seconds / 60);
    if (m < 1) return t.format.lessThanMinute;
    const h = Math.floor(m / 60);
    const r = m % 60;
    if (h === 0) return t.format.minutes(number(r));
    if (r === 0) return t.format.hours(number(h));
    return t.format.hoursMinutes(number(h), number(r));
  };

  const date = (text: string) => {
    const ms = toMillis(text);
    if (ms === null) return text;
    return dateFormat({ timeZone: "UTC", year: "numeric", month: "short", day: "numeric" }).format(ms);
  };

  const padNo = (n: number) => String(n).padStart(3, "0");

  return {
    number,
    percent: (ratio) => number(ratio, { style: "percent", maximumFractionDigits: 0 }),
    price: (cents, currency = "EUR") => (cents === 0 ? t.format.free : currencyText(cents, currency, 2)),
    money: (cents, currency = "EUR") => currencyText(cents, currency, cents % 100 === 0 ? 0 : 2),
    date,
    dateTime: (text, seconds = false) => {
      const ms = toMillis(text);
      if (ms === null) return text;
      return dateFormat({
        year: "numeric",
        month: "short",
        day: "numeric",
        hour: "2-digit",
        minute: "2-digit",
        ...(seconds ? { second: "2-digit" } : {}),
      }).format(ms);
    },
    bytes,
    duration,
    playtime: (seconds) => {
      if (seconds <= 0) return t.labels.LIBRARY.neverPlayed;
      if (seconds < 60) return t.format.playedLessThanMinute;
      return t.format.played(duration(seconds));
    },
    lastPlayed: (time, now = Date.now()) => {
      const at = toMillis(time);
      const nowMs = toMillis(now) ?? Date.now();
      if (at === null) return t.labels.LIBRARY.neverPlayed;
      const days = Math.floor((nowMs - at) / DAY_MS);
      if (days <= 0) return t.format.lastPlayedToday;
      if (days === 1) return t.format.lastPlayedYesterday;
      if (days < 30) return t.format.lastPlayedDaysAgo(number(days));
      return t.format.lastPlayedOn(date(new Date(at).toISOString()));
    },
    downloadRate: (bytesPerSecond, secondsLeft) => {
      const rate = t.format.perSecond(bytes(bytesPerSecond));
      if (secondsLeft === null || !Number.isFinite(secondsLeft)) return rate;
      const left =
        secondsLeft < 60 ? t.format.lessThanMinuteLeft : t.format.minutesLeft(number(Math.ceil(secondsLeft / 60)));
      return `${rate} · ${left}`;
    },
    padNo,
    velmarixNo: (n) => `VELMARIX No. ${padNo(n)}`,
    batchTitle: (n) => `Batch ${String(n).padStart(2, "0")}`,
    labelled: (label, value) => `${label}${locale === "fr" ? "\u00a0: " : ": "}${value}`,
  };
}
