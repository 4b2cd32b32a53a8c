// The staff accounts the local service seeds, and their sign-in through the
// service's development sign-in, as the launcher does it in a local build.
import { randomUUID } from "node:crypto";
import type { ApiClient } from "../client";

export type SeededAccount = "player" | "creator" | "curator" | "admin";

export const SEEDED_ACCOUNTS: readonly SeededAccount[] = ["player", "creator", "curator", "admin"];

/** Tokens of a seeded account, from a client without a token of its own. */
export function devSignIn(anonymous: ApiClient, who: SeededAccount) {
  return anonymous.auth.devLogin({ email: `${who}@velmarix.local`, install_id: randomUUID(), client: "launcher" });
}
