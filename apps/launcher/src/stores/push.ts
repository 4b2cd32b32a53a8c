// The one publication of the client as the page follows it: idle, running for
// a game (with its last progress), or ended as done, failed or cancelled.
// One store for the whole page, so that every game's Builds tab knows whether
// an upload runs, and leaving a tab during an upload loses nothing. The store
// listens to "workshop-push" from the first subscription for the rest of the
// page's life, and asks once whether a publication already runs, so that a
// reloaded page finds it again. It also keeps each game's upload form as the
// member left it (the picked folder, the version typed), so that leaving the
// Builds tab before uploading loses nothing either.
import { useEffect, useState } from "react";
import { invoke, subscribe } from "../bridge/bridge";
import { PushEvent, type PickedFolder, type PushProgress, type PushRequest, type PushResult, type UiError } from "../bridge/records";
import type { Channel } from "../schemas/values";
import { isUiError } from "../bridge/ui_error";

export type PushState =
  | { state: "idle" }
  | { state: "running"; gameId: string; progress: PushProgress | null }
  | { state: "done"; gameId: string; result: PushResult }
  | { state: "failed"; gameId: string; error: UiError }
  | { state: "cancelled"; gameId: string };

export type PushFields = Omit<PushRequest, "game_id">;

/** An upload form of a game that was filled in and not yet sent. */
export interface UploadDraft {
  folder: PickedFolder | null;
  exe: string;
  version: string;
  channel: Channel;
}

export interface PushStore {
  subscribe(listener: () => void): () => void;
  current(): PushState;
  /** Starts a publication; refused starts restore the state before and reject with a UiError. */
  start(gameId: string, fields: PushFields): Promise<void>;
  cancel(): void;
  reset(): void;
  draft(gameId: string): UploadDraft | undefined;
  /** Keeps a game's unsent form, or forgets it (null). */
  keepDraft(gameId: string, draft: UploadDraft | null): void;
}

// The UiErrors made here of program errors (a transport fault, an answer that
// does not read): their text speaks to developers, and the page shows a
// generic sentence in its place.
const local = new WeakSet<UiError>();

/** A failure as a UiError: unchanged when it is one, else `other` with its text. */
export function asUiError(failure: unknown): UiError {
  if (isUiError(failure)) return failure;
  const error: UiError = { code: "other", text: failure instanceof Error ? failure.message : String(failure) };
  local.add(error);
  return error;
}

export function isLocalFailure(error: UiError): boolean {
  return local.has(error);
}

export function createPushStore(): PushStore {
  let state: PushState = { state: "idle" };
  const listeners = new Set<() => void>();
  let listening = false;
  const drafts = new Map<string, UploadDraft>();

  const set = (next: PushState) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };

  const take = (payload: unknown) => {
    const read = PushEvent.safeParse(payload);
    if (!read.success) return;
    const event = read.data;
    if (event.state === "running") {
      // Progress of another game than the one shown as running is not ours to show.
      if (state.state === "idle" || (state.state === "running" && state.gameId === event.game_id))
        set({ state: "running", gameId: event.game_id, progress: event.progress });
      return;
    }
    if (event.state === "done") set({ state: "done", gameId: event.game_id, result: event.result });
    else if (event.state === "failed") set({ state: "failed", gameId: event.game_id, error: event.error });
    else set({ state: "cancelled", gameId: event.game_id });
  };

  const listen = () => {
    if (listening) return;
    listening = true;
    subscribe("workshop-push", (event) => take(event.payload)).then(
      () => {
        invoke("workshop_push_running").then(
          (gameId) => {
            if (typeof gameId === "string" && gameId !== "" && state.state === "idle")
              set({ state: "running", gameId, progress: null });
          },
          () => undefined,
        );
      },
      () => {
        // Without the event there is nothing to follow; a later subscription tries again.
        listening = false;
      },
    );
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      listen();
      return () => void listeners.delete(listener);
    },
    current: () => state,
    async start(gameId, fields) {
      if (state.state === "running") return;
      const before = state;
      listen();
      set({ state: "running", gameId, progress: null });
      try {
        await invoke("workshop_push", { request: { ...fields, game_id: gameId } });
      } catch (failure) {
        set(before);
        throw asUiError(failure);
      }
    },
    cancel() {
      void invoke("workshop_push_cancel").catch(() => undefined);
    },
    reset() {
      if (state.state !== "running") set({ state: "idle" });
    },
    draft: (gameId) => drafts.get(gameId),
    keepDraft(gameId, draft) {
      if (draft) drafts.set(gameId, draft);
      else drafts.delete(gameId);
    },
  };
}

let pageStore: PushStore | null = null;

/** The page's store, created on first use. */
export function pushStore(): PushStore {
  pageStore ??= createPushStore();
  return pageStore;
}

export function usePushState(store: PushStore): PushState {
  const [state, setState] = useState(store.current());
  useEffect(() => {
    setState(store.current());
    return store.subscribe(() => setState(store.current()));
  }, [store]);
  return state;
}
