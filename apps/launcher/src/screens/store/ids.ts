// Random ids of the store screens: list ids of impressions and idempotency keys
// of purchases. A web view without a UUID generator gets a prefixed id of the
// time and random base-36 characters.

function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export function randomId(prefix: "l" | "k", now: () => number = Date.now): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${prefix}-${now().toString(36)}-${randomBase36(8)}`;
}
