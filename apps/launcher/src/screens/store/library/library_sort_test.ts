import { describe, expect, it } from "vitest";
import { libraryEntry, summary } from "../testing/api_fixtures";
import { matchesFilter, sortOwned, type LibrarySort, type OwnedGame } from "./library_sort";

function owned(title: string, acquired: string, lastPlayed: string | null, playtime: number): OwnedGame {
  return { entry: libraryEntry(summary(1, { title }), acquired, playtime, lastPlayed), playtime };
}

const games = [
  owned("Émeraude", "2026-10-01T00:00:00Z", null, 0),
  owned("alder", "2026-12-01T00:00:00Z", "2026-12-10T00:00:00Z", 600),
  owned("Birch", "2026-11-01T00:00:00Z", "not a time", 3600),
  owned("cedar", "2026-11-15T00:00:00Z", "2026-12-12T00:00:00Z", 60),
  owned("Dune", "2026-09-01T00:00:00Z", "2026-12-10T00:00:00Z", 600),
];

describe("library sorts", () => {
  it.each<[LibrarySort, string[]]>([
    ["title", ["alder", "Birch", "cedar", "Dune", "Émeraude"]],
    ["added", ["alder", "cedar", "Birch", "Émeraude", "Dune"]],
    // Equal last-played times fall back to acquisition; never played (or unreadable) go last, by acquisition.
    ["recent", ["cedar", "alder", "Dune", "Birch", "Émeraude"]],
    ["playtime", ["Birch", "alder", "Dune", "cedar", "Émeraude"]],
  ])("%s", (sort, order) => {
    expect(sortOwned(games, sort, "en").map((g) => g.entry.game.title)).toEqual(order);
  });
});

describe("library filter", () => {
  const game = { title: "Émeraude Run", studio: { name: "Forge Folk" }, genre: "Puzzle" };
  it.each<[string, boolean]>([
    ["", true],
    ["emer", true],
    ["  EMERAUDE   folk ", true],
    ["puzzle run", true],
    ["émeraude strategy", false],
  ])("%j", (filter, match) => expect(matchesFilter(filter, game)).toBe(match));
});
