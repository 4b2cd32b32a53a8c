// The client's self-update as the page follows it: the last snapshot (from a
// command answer or a "client-update" event, whichever came last), the
// blockers of a refused restart and the failure of the last check or restart.
// The commands answer JSON text, which is read through the records' schemas;
// a snapshot that does not read is not shown.
import { useCallback, useEffect, useState } from "react";
import { invoke, subscribe } from "../bridge/bridge";
import { readJsonAnswer, RestartOutcome, UpdateSnapshot } from "../bridge/records";
import type { Catalogue } from "../i18n/catalogue/types";

export interface Blocked {
  running: string[];
  writing: string[];
  downloads: number;
}

export interface UpdateState {
  view: UpdateSnapshot | null;
  /** The version of the last snapshot that named one, for the texts of a later failure. */
  lastVersion: string;
  blocked: Blocked | null;
  error: unknown;
  check(): void;
  restart(confirm: boolean): void;
  dismissBlocked(): void;
}

const readSnapshot = (answer: unknown) => readJsonAnswer(UpdateSnapshot, answer, "update state");

export function useUpdateState(): UpdateState {
  const [view, setView] = useState<UpdateSnapshot | null>(null);
  const [lastVersion, setLastVersion] = useState("");
  const [blocked, setBlocked] = useState<Blocked | null>(null);
  const [error, setError] = useState<unknown>(null);

  const show = useCallback((snapshot: UpdateSnapshot) => {
    setView(snapshot);
    const version = snapshotVersion(snapshot);
    if (version) setLastVersion(version);
  }, []);

  useEffect(() => {
    let live = true;
    let off: (() => void) | null = null;
    invoke("client_update_state").then(
      (answer) => live && show(readSnapshot(answer)),
      () => undefined,
    );
    subscribe("client-update", (event) => {
      if (!live) return;
      try {
        show(readSnapshot(event.payload));
      } catch {
        // A payload that does not read leaves the last snapshot shown.
      }
    }).then(
      (unsubscribe) => (live ? (off = unsubscribe) : unsubscribe()),
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, [show]);

  const check = useCallback(() => {
    setError(null);
    invoke("client_update_check").then((answer) => show(readSnapshot(answer))).catch(setError);
  }, [show]);

  const restart = useCallback((confirm: boolean) => {
    setError(null);
    invoke("client_update_restart", { confirm })
      .then((answer) => {
        const outcome = readJsonAnswer(RestartOutcome, answer, "restart outcome");
        setBlocked(
          outcome.outcome === "blocked"
            ? { running: outcome.running, writing: outcome.writing, downloads: outcome.downloads }
            : null,
        );
      })
      .catch(setError);
  }, []);

  const dismissBlocked = useCallback(() => setBlocked(null), []);

  return { view, lastVersion, blocked, error, check, restart, dismissBlocked };
}

/** The version a snapshot's texts name: only downloading, ready and installing carry one. */
export function snapshotVersion(snapshot: UpdateSnapshot): string {
  return snapshot.status === "downloading" || snapshot.status === "ready" || snapshot.status === "installing"
    ? snapshot.version
    : "";
}

/** The sentence of an update that was put back, in the page's language; null for any other snapshot. */
export function putBackText(u: Catalogue["launcher"]["update"], view: UpdateSnapshot): string | null {
  if (view.status !== "failed" || !view.version) return null;
  if (view.reason === "did_not_start") return u.didNotStart(view.version, view.current_version);
  if (view.reason === "could_not_replace") return u.couldNotReplace(view.version, view.current_version);
  return null;
}
