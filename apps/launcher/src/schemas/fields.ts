// Field rules shared by the records of the web API. The records themselves
// are one file per area of the API (sign_in, store, publishing, studios,
// workshop, curation, admin, ...). Answer records drop keys they do not list;
// the ones built with z.looseObject are open and keep them.
import { z } from "zod";
import { Currency } from "./values";

const UUID_FORM = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const LOWER_UUID_FORM = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const HASH_FORM = /^[0-9a-f]{64}$/;
const SLUG_FORM = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;
const COLOUR_FORM = /^#[0-9a-fA-F]{6}$/;
// Seconds are required and the offset needs its colon, as RFC 3339 writes it.
const DATE_TIME_OFFSET_FORM =
  /^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?(Z|[+-]([01]\d|2[0-3]):[0-5]\d)$/;
const DAY_FORM = /^\d{4}-\d{2}-\d{2}$/;

/** UUID form in either case; the version is not checked. */
export const id = z.string().regex(UUID_FORM, "expected a UUID");
/** User ids are opaque: any non-empty text. */
export const userId = z.string().min(1);
/** A point in time as the service writes it; screens parse it where they format or compare. */
export const time = z.string().min(1);
export const dateTimeWithOffset = z.string().regex(DATE_TIME_OFFSET_FORM, "expected an RFC 3339 date and time");
export const hash = z.string().regex(HASH_FORM, "expected 64 lowercase hex characters");
export const lowercaseUuid = z.string().regex(LOWER_UUID_FORM, "expected a lowercase UUID");
export const slug = z.string().max(64).regex(SLUG_FORM, "lowercase letters, digits and hyphens");
export const colour = z.string().regex(COLOUR_FORM, "expected #rrggbb");
export const day = z.string().regex(DAY_FORM, "expected YYYY-MM-DD");

export const count = z.number().int().nonnegative();
export const positiveInt = z.number().int().positive();
export const nonNegativeNumber = z.number().nonnegative();
export const nonEmpty = z.string().min(1);
export const currency = Currency;
export const headersMap = z.record(z.string(), z.string());
/** Any JSON value (details of an error, props of an event). */
export const jsonValue = z.unknown();
export const jsonMap = z.record(z.string(), z.unknown());

// The spaces that trimming cuts from the ends of a text: the white space that
// trim removes, and the zero-width space, which it keeps but nobody sees.
const BLANK_ENDS = /^[\s\u200B]+|[\s\u200B]+$/g;
// A text in which nothing shows, by Unicode's properties, as the service
// judges it: white space, default-ignorable code points (joiners, direction
// marks, the soft hyphen, variation selectors, the Hangul fillers), marks with
// no letter to sit on, format characters and controls. U+2800, the blank
// Braille cell, is an ordinary symbol to every property and is named alone.
const NOTHING_SHOWS = /^[\p{White_Space}\p{Default_Ignorable_Code_Point}\p{M}\p{Cf}\p{Cc}\u2800]*$/u;

/** `text` without spaces at its ends; empty when nothing in it shows. */
export function trimText(text: string): string {
  return NOTHING_SHOWS.test(text) ? "" : text.replace(BLANK_ENDS, "");
}

/** Trimmed text of a bounded length, as the forms and the service both check it. */
export function trimmed(min: number, max: number) {
  let s = z.string();
  if (min > 0) s = s.min(min);
  return z.string().transform(trimText).pipe(s.max(max));
}

/** Text the service may leave out: a string or null. */
export const textOrNull = z.string().nullable();

/** Text of a bounded length, untrimmed. */
export function text(min: number, max?: number) {
  let s = z.string();
  if (min > 0) s = s.min(min);
  return max === undefined ? s : s.max(max);
}

/** A number that a query carries as text: accepted as a number or as numeric text. */
export function queryInt(min: number, max: number) {
  return z.coerce.number().int().min(min).max(max);
}

export function isId(value: unknown): value is string {
  return typeof value === "string" && UUID_FORM.test(value);
}
