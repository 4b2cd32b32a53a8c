// The client's self-update as the page follows it: the last snapshot (from a
// command answer or a "client-update" event, whichever came last), the
// blockers of a refused restart and the failure of the last check or restart.
import { useCallback, useEffect, useState } from "react";
import { invoke, subscribe } from "../bridge/bridge";
import type { UpdateSnapshot } from "../bridge/records";

export interface Blocked {
  running: string[];
  writing: string[];
  downloads: number;
}

export interface UpdateState {
  view: UpdateSnapshot | null;
  blocked: Blocked | null;
  error: unknown;
  check(): void;
  restart(confirm: boolean): void;
  dismissBlocked(): void;
}

export function useUpdateState(): UpdateState {
  const [view, setView] = useState<UpdateSnapshot | null>(null);
  const [blocked, setBlocked] = useState<Blocked | null>(null);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    let live = true;
    let off: (() => void) | null = null;
    invoke("client_update_state").then(
      (snapshot) => live && setView(snapshot),
      () => undefined,
    );
    subscribe("client-update", (event) => live && setView(event.payload)).then(
      (unsubscribe) => (live ? (off = unsubscribe) : unsubscribe()),
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, []);

  const check = useCallback(() => {
    setError(null);
    invoke("client_update_check").then(setView, setError);
  }, []);

  const restart = useCallback((confirm: boolean) => {
    setError(null);
    invoke("client_update_restart", { confirm }).then(
      (outcome) =>
        setBlocked(
          outcome && outcome.outcome === "blocked"
            ? { running: outcome.running ?? [], writing: outcome.writing ?? [], downloads: outcome.downloads ?? 0 }
            : null,
        ),
      setError,
    );
  }, []);

  const dismissBlocked = useCallback(() => setBlocked(null), []);

  return { view, blocked, error, check, restart, dismissBlocked };
}

/** The version a snapshot's texts name: only downloading, ready and installing carry one. */
export function snapshotVersion(snapshot: UpdateSnapshot): string {
  const s = snapshot.status;
  return s.status === "downloading" || s.status === "ready" || s.status === "installing" ? (s.version ?? "") : "";
}
