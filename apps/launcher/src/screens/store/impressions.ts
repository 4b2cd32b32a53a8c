// Impressions of a showcase rail: once a quarter of the rail is in view, one
// "game.impressed" per game, sharing a new list id; each rail key (its id and
// the ids of its games in order) is reported once per rail.
import { useEffect, useRef, type RefObject } from "react";
import type { RailKind } from "../../schemas/values";
import { randomId } from "./ids";

export interface ImpressionRail {
  id: string;
  kind: RailKind;
  games: readonly { id: string }[];
}

export type Emit = (name: string, props: Record<string, unknown>, ids?: { game_id?: string }) => void;

export function railKey(rail: ImpressionRail): string {
  return [rail.id, ...rail.games.map((g) => g.id)].join("|");
}

export function emitImpressions(rail: ImpressionRail, emit: Emit, listId: string = randomId("l")): void {
  const slotKind = rail.kind === "picked" ? "curated" : rail.kind;
  rail.games.forEach((game, position) => {
    emit("game.impressed", { slot: rail.id, slot_kind: slotKind, position, list_id: listId }, { game_id: game.id });
  });
}

export function useRailImpressions(ref: RefObject<Element | null>, rail: ImpressionRail, emit: Emit): void {
  const reported = useRef(new Set<string>());
  const key = railKey(rail);
  const latest = useRef({ rail, emit });
  latest.current = { rail, emit };

  useEffect(() => {
    if (rail.games.length === 0 || reported.current.has(key)) return;
    const report = () => {
      if (reported.current.has(key)) return;
      reported.current.add(key);
      emitImpressions(latest.current.rail, latest.current.emit);
    };
    const element = ref.current;
    if (typeof IntersectionObserver === "undefined" || !element) {
      report();
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting && e.intersectionRatio >= 0.25)) {
          report();
          observer.disconnect();
        }
      },
      { threshold: 0.25 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [key]);
}
