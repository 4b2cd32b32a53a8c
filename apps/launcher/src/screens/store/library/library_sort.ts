// Sorting and filtering of the Library's games.
import type { LibraryEntry } from "../../../schemas/store";

export const LIBRARY_SORTS = ["recent", "added", "title", "playtime"] as const;
export type LibrarySort = (typeof LIBRARY_SORTS)[number];

/** An owned game with its playtime including what this computer has not reported yet. */
export interface OwnedGame {
  entry: LibraryEntry;
  playtime: number;
}

function timeOf(text: string | null | undefined): number {
  if (!text) return Number.NEGATIVE_INFINITY;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : Number.NEGATIVE_INFINITY;
}

/** Newest first; two missing times are equal. */
function newestFirst(a: number, b: number): number {
  if (a === b) return 0;
  return a > b ? -1 : 1;
}

export function sortOwned(games: readonly OwnedGame[], sort: LibrarySort, locale: string): OwnedGame[] {
  const collator = new Intl.Collator(locale, { sensitivity: "base" });
  const byTitle = (a: OwnedGame, b: OwnedGame) => collator.compare(a.entry.game.title, b.entry.game.title);
  const byAdded = (a: OwnedGame, b: OwnedGame) =>
    newestFirst(timeOf(a.entry.acquired_at), timeOf(b.entry.acquired_at)) || byTitle(a, b);
  const compare: Record<LibrarySort, (a: OwnedGame, b: OwnedGame) => number> = {
    title: byTitle,
    added: byAdded,
    recent: (a, b) => newestFirst(timeOf(a.entry.last_played_at), timeOf(b.entry.last_played_at)) || byAdded(a, b),
    playtime: (a, b) => b.playtime - a.playtime || byTitle(a, b),
  };
  return [...games].sort(compare[sort]);
}

function fold(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

/** Whether every word of the filter occurs in the game's title, studio name and genre. */
export function matchesFilter(filter: string, game: { title: string; studio: { name: string }; genre: string }): boolean {
  const words = fold(filter).split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return true;
  const hay = fold(`${game.title} ${game.studio.name} ${game.genre}`);
  return words.every((w) => hay.includes(w));
}
