// Browse's screen state and the request built from it. The route's query is
// the source: the eight keys, trimmed, with their default values left out.
import { BROWSE_KEYS } from "../../navigation/routes";
import type { BrowseQuery } from "../../schemas/store";
import { BROWSE_SORTS, PLAY_MODES, PRICE_BUCKETS, SESSION_BUCKETS } from "../../schemas/values";

export type BrowseState = Partial<Record<(typeof BROWSE_KEYS)[number], string>>;

export const FILTER_KEYS = ["genre", "session", "price", "tool", "mode"] as const;
export const MAX_QUERY_LENGTH = 100;

export function normaliseBrowse(query: Record<string, string | undefined>): BrowseState {
  const state: BrowseState = {};
  for (const key of BROWSE_KEYS) {
    const raw = query[key];
    if (typeof raw !== "string") continue;
    const value = raw.trim();
    if (value === "") continue;
    if (key === "sort" && value === "new") continue;
    if (key === "view" && value !== "list") continue;
    state[key] = value;
  }
  return state;
}

/** A stable text of a state or query, for comparing and as an effect key. */
export function queryText(query: object): string {
  return JSON.stringify(Object.entries(query).filter(([, v]) => v !== undefined).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

function oneOf<T extends string>(values: readonly T[], value: string | undefined): T | undefined {
  return value !== undefined && (values as readonly string[]).includes(value) ? (value as T) : undefined;
}

export function requestQuery(state: BrowseState): BrowseQuery {
  const query: BrowseQuery = {};
  if (state.q) query.q = state.q.slice(0, MAX_QUERY_LENGTH);
  if (state.genre) query.genre = state.genre;
  if (state.tool) query.tool = state.tool;
  const session = oneOf(SESSION_BUCKETS, state.session);
  if (session) query.session = session;
  const price = oneOf(PRICE_BUCKETS, state.price);
  if (price) query.price = price;
  const mode = oneOf(PLAY_MODES, state.mode);
  if (mode) query.mode = mode;
  const sort = oneOf(BROWSE_SORTS, state.sort);
  if (sort) query.sort = sort;
  return query;
}

export function hasFilter(state: BrowseState): boolean {
  return FILTER_KEYS.some((key) => state[key] !== undefined);
}

/** The filters of the state that are set, as "search.performed" reports them. */
export function filtersOf(state: BrowseState): Record<string, string> {
  const filters: Record<string, string> = {};
  for (const key of FILTER_KEYS) if (state[key] !== undefined) filters[key] = state[key]!;
  return filters;
}

/** Only the view and the sort of a state. */
export function clearedFilters(state: BrowseState): BrowseState {
  const next: BrowseState = {};
  if (state.view) next.view = state.view;
  if (state.sort) next.sort = state.sort;
  return next;
}

/** Sets one key of the state (an empty value removes it), normalised. */
export function withValue(state: BrowseState, key: keyof BrowseState, value: string | undefined): BrowseState {
  return normaliseBrowse({ ...state, [key]: value });
}
