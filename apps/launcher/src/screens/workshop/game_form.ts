// The game form of New game and the Page tab: the values as typed, their
// reading and validation in one pass, and the form filled from a game.
import type { GameFields, WorkshopGame } from "../../schemas/workshop";
import { trimText } from "../../schemas/fields";
import { MINIMUM_PRICE_CENTS } from "../../schemas/input_rules";
import type { PlayMode } from "../../schemas/values";

export interface GameFormValues {
  title: string;
  short_description: string;
  genre: string;
  session_minutes: string;
  modes: PlayMode[];
  price: string;
  rating: string;
}

export type GameFormField = "title" | "short_description" | "genre" | "session_minutes" | "modes" | "price";
export type GameFormProblem = "required" | "sessionInvalid" | "modesRequired" | "priceInvalid" | "minimumPrice";
export type GameFormErrors = Partial<Record<GameFormField, GameFormProblem>>;

export type ParsedGameForm = Omit<GameFields, "studio_id"> & { content_rating: { descriptors: string[] } };

export const MAX_DESCRIPTORS = 12;

export function emptyGameForm(): GameFormValues {
  return { title: "", short_description: "", genre: "", session_minutes: "", modes: ["solo"], price: "0", rating: "" };
}

/** Euros as the form shows a stored price: whole euros bare, else two decimals. */
export function priceText(cents: number): string {
  return cents % 100 === 0 ? String(cents / 100) : (cents / 100).toFixed(2);
}

export function gameFormFrom(game: WorkshopGame): GameFormValues {
  return {
    title: game.title,
    short_description: game.short_description,
    genre: game.genre,
    session_minutes: String(game.session_minutes),
    modes: [...game.modes],
    price: priceText(game.price_cents),
    rating: game.content_rating.descriptors.join(", "),
  };
}

/** The cents of a typed price, or null when the text is not an amount. Empty is free. */
export function parsePrice(text: string): number | null {
  const value = text.trim().replace(",", ".");
  if (value === "") return 0;
  if (!/^\d{1,5}(\.\d{1,2})?$/.test(value)) return null;
  return Math.round(Number(value) * 100);
}

export function parseDescriptors(text: string): string[] {
  return text
    .split(",")
    .map(trimText)
    .filter((piece) => piece !== "")
    .slice(0, MAX_DESCRIPTORS);
}

export function validateGameForm(values: GameFormValues): { errors: GameFormErrors; parsed: ParsedGameForm | null } {
  const errors: GameFormErrors = {};
  for (const field of ["title", "short_description", "genre"] as const) {
    if (trimText(values[field]) === "") errors[field] = "required";
  }
  const session = values.session_minutes.trim();
  const minutes = /^\d+$/.test(session) ? Number(session) : NaN;
  if (!(minutes >= 1 && minutes <= 600)) errors.session_minutes = "sessionInvalid";
  if (values.modes.length === 0) errors.modes = "modesRequired";
  const cents = parsePrice(values.price);
  if (cents === null) errors.price = "priceInvalid";
  else if (cents !== 0 && cents < MINIMUM_PRICE_CENTS) errors.price = "minimumPrice";
  if (Object.keys(errors).length > 0) return { errors, parsed: null };
  return {
    errors,
    parsed: {
      title: trimText(values.title),
      short_description: trimText(values.short_description),
      genre: trimText(values.genre),
      session_minutes: minutes,
      modes: values.modes,
      price_cents: cents!,
      currency: "EUR",
      content_rating: { descriptors: parseDescriptors(values.rating) },
    },
  };
}

/** Ticking adds a mode once, unticking removes it. */
export function toggleMode(modes: readonly PlayMode[], mode: PlayMode, on: boolean): PlayMode[] {
  if (on) return modes.includes(mode) ? [...modes] : [...modes, mode];
  return modes.filter((m) => m !== mode);
}
