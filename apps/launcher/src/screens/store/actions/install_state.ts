// A game's install state as the install store gives it, followed as it changes.
import { useSyncExternalStore } from "react";
import type { InstallStore } from "../../../stores/install";
import type { InstallState } from "../../../bridge/records";

export function useInstallState(native: InstallStore, gameId: string, channel: string): InstallState {
  return useSyncExternalStore(
    (listener) => native.subscribe(listener),
    () => native.getInstallState(gameId, channel),
  );
}

/** The whole percentage a download shows: cut down, held to 0..100. */
export function wholePercent(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  return Math.min(100, Math.max(0, Math.floor(progress * 100)));
}
