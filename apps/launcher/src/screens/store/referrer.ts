// The referrer hand-off: one page-wide slot that a click on a game card fills
// and the next game page empties, so the page can tell where its visitor came from.

export type Referrer =
  | { referrer_type: "slot"; slot: string }
  | { referrer_type: "search" }
  | { referrer_type: "direct" };

interface Slot {
  slug: string;
  referrer: Referrer;
  time: number;
}

/** How long a card click counts as the way to the game page. */
export const REFERRER_MAX_AGE_MS = 30_000;

let slot: Slot | null = null;

export function handOffReferrer(slug: string, referrer: Referrer, now: number = Date.now()): void {
  slot = { slug, referrer, time: now };
}

/** Empties the slot; answers its referrer when it was left for this slug in the last 30 seconds. */
export function takeReferrer(slug: string, now: number = Date.now()): Referrer {
  const taken = slot;
  slot = null;
  if (taken && taken.slug === slug && now - taken.time <= REFERRER_MAX_AGE_MS && now >= taken.time) return taken.referrer;
  return { referrer_type: "direct" };
}
