// The page's mirror of the back end's install list, and the install actions.
//
// One store per page. Readers get stable identities: a game's state object is
// replaced only when its JSON text changed, and listeners are called only when
// something did, so a screen following one game is not redrawn by the
// progress of another. Everything runs on the page's one script thread.
import { useSyncExternalStore } from "react";
import { invoke as bridgeInvoke, type Invoke } from "../bridge/bridge";
import type { Channel, GameRef, InstallState, InstallView, UiError } from "../bridge/records";
import type { ArgsOf } from "../bridge/surface";
import { isUiError, localizeFailure } from "../bridge/ui_error";

export const NOT_INSTALLED: InstallState = Object.freeze({ status: "not_installed" }) as InstallState;

export type Playtime = Record<string, number>;

export const ACTIVE_STATUSES: readonly string[] = ["queued", "downloading", "paused", "verifying"];
export const INSTALLED_STATUSES: readonly string[] = [
  "installed",
  "update_available",
  "running",
  "needs_repair",
  "uninstall_unfinished",
];

type GameCommand = "pause" | "resume" | "cancel" | "update" | "repair" | "verify" | "play" | "uninstall" | "install";

export function installKey(gameId: string, channel: string): string {
  return `${gameId}:${channel}`;
}

export interface InstallStore {
  subscribe(listener: () => void): () => void;
  getInstallState(gameId: string, channel: string): InstallState;
  getView(gameId: string, channel: string): InstallView | undefined;
  list(): readonly InstallView[];
  localPlaytimeSeconds(gameId: string): number;
  refresh(): Promise<void>;
  install(game: GameRef, channel: Channel): Promise<void>;
  pause(gameId: string, channel: Channel): Promise<void>;
  resume(gameId: string, channel: Channel): Promise<void>;
  cancel(gameId: string, channel: Channel): Promise<void>;
  update(game: { id: string }, channel: Channel): Promise<void>;
  repair(game: { id: string }, channel: Channel): Promise<void>;
  verify(game: { id: string }, channel: Channel): Promise<void>;
  play(game: { id: string }, channel: Channel): Promise<void>;
  uninstall(game: { id: string }, channel: Channel): Promise<void>;
  openFolder(gameId: string, channel: Channel): Promise<void>;
  /**
   * Whether a back-end notice is the failure an action of this store answers
   * (or is about to answer): the back end sends a failed launch, install or
   * uninstall both ways, and the caller of an action shows its failure beside
   * the control, so the notice would say it a second time. Waits for the
   * actions in flight, at most ACTION_ANSWER_WAIT_MS; each answered failure
   * takes one notice.
   */
  answersNotice(message: UiError): Promise<boolean>;
}

// How long a notice waits for the answer of an action in flight, and how long
// after its answer a failure still takes the notice that says the same.
export const ACTION_ANSWER_WAIT_MS = 10_000;
export const ANSWERED_KEPT_MS = 5_000;

function sameFailure(a: UiError, b: UiError): boolean {
  return a.code === b.code && a.text === b.text && JSON.stringify(a.params ?? {}) === JSON.stringify(b.params ?? {});
}

export function createInstallStore(invoke: Invoke = bridgeInvoke): InstallStore {
  let views = new Map<string, InstallView>();
  const states = new Map<string, InstallState>();
  const fingerprints = new Map<string, string>();
  let playtime: Playtime = {};
  let playtimeText = JSON.stringify(playtime);
  let list: readonly InstallView[] = [];
  const listeners = new Set<() => void>();

  // Refreshes may overlap and their answers may arrive in any order. Each
  // carries the number of its issue; an answer older than one already applied
  // is dropped, so a slow early refresh never puts back a state that a later
  // one replaced.
  let issued = 0;
  let applied = 0;

  function apply(nextList: InstallView[], nextPlaytime: Playtime): void {
    const nextPlaytimeText = JSON.stringify(nextPlaytime);
    let changed = nextList.length !== list.length || nextPlaytimeText !== playtimeText;
    const nextViews = new Map<string, InstallView>();
    for (const view of nextList) {
      const key = installKey(view.game_id, view.channel);
      nextViews.set(key, view);
      const text = JSON.stringify(view);
      if (fingerprints.get(key) !== text) {
        changed = true;
        fingerprints.set(key, text);
      }
      const kept = states.get(key);
      if (kept === undefined || JSON.stringify(kept) !== JSON.stringify(view.state)) states.set(key, view.state);
    }
    for (const key of [...states.keys()]) {
      if (!nextViews.has(key)) {
        states.delete(key);
        fingerprints.delete(key);
        changed = true;
      }
    }
    if (!changed) return;
    views = nextViews;
    list = nextList;
    playtime = nextPlaytime;
    playtimeText = nextPlaytimeText;
    for (const listener of [...listeners]) listener();
  }

  async function refresh(): Promise<void> {
    const ticket = ++issued;
    const [nextList, nextPlaytime] = await Promise.all([
      invoke("installs"),
      invoke("local_playtime"),
    ]);
    if (ticket < applied) return;
    applied = ticket;
    apply(nextList ?? [], nextPlaytime ?? {});
  }

  // The actions whose answers have not arrived, and the failures answered
  // lately, for answersNotice.
  const inFlight = new Set<Promise<unknown>>();
  let answered: Array<{ failure: UiError; at: number }> = [];

  async function act<C extends GameCommand>(command: C, args: ArgsOf<C>): Promise<void> {
    let failure: unknown = null;
    let failed = false;
    const call = (invoke as (command: GameCommand, args: ArgsOf<C>) => Promise<null>)(command, args).then(
      () => undefined,
      (err: unknown) => {
        if (isUiError(err)) answered.push({ failure: err, at: Date.now() });
        throw err;
      },
    );
    inFlight.add(call);
    try {
      await call;
    } catch (err) {
      failed = true;
      failure = err;
    } finally {
      inFlight.delete(call);
    }
    // The store shows the outcome before the caller hears of it; a failing
    // refresh leaves the previous content and does not hide the action's result.
    await refresh().catch(() => undefined);
    if (failed) throw localizeFailure(failure);
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getInstallState: (gameId, channel) => states.get(installKey(gameId, channel)) ?? NOT_INSTALLED,
    getView: (gameId, channel) => views.get(installKey(gameId, channel)),
    list: () => list,
    localPlaytimeSeconds: (gameId) => (Object.hasOwn(playtime, gameId) ? playtime[gameId] ?? 0 : 0),
    refresh,
    install: (game, channel) =>
      act("install", { game: { id: game.id, slug: game.slug, title: game.title }, channel }),
    pause: (gameId, channel) => act("pause", { gameId, channel }),
    resume: (gameId, channel) => act("resume", { gameId, channel }),
    cancel: (gameId, channel) => act("cancel", { gameId, channel }),
    update: (game, channel) => act("update", { gameId: game.id, channel }),
    repair: (game, channel) => act("repair", { gameId: game.id, channel }),
    verify: (game, channel) => act("verify", { gameId: game.id, channel }),
    play: (game, channel) => act("play", { gameId: game.id, channel }),
    uninstall: (game, channel) => act("uninstall", { gameId: game.id, channel }),
    answersNotice: async (message) => {
      const pending = [...inFlight];
      if (pending.length > 0) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        await Promise.race([
          Promise.allSettled(pending),
          new Promise((resolve) => (timer = setTimeout(resolve, ACTION_ANSWER_WAIT_MS))),
        ]);
        clearTimeout(timer);
      }
      const now = Date.now();
      answered = answered.filter((a) => now - a.at <= ANSWERED_KEPT_MS);
      const index = answered.findIndex((a) => sameFailure(a.failure, message));
      if (index < 0) return false;
      answered.splice(index, 1);
      return true;
    },
    openFolder: async (gameId, channel) => {
      try {
        await invoke("open_folder", { gameId, channel });
      } catch (err) {
        throw localizeFailure(err);
      }
    },
  };
}

/** The install list of a store, redrawn when it changes. */
export function useInstallList(store: InstallStore): readonly InstallView[] {
  return useSyncExternalStore(
    (cb) => store.subscribe(cb),
    () => store.list(),
  );
}

export function activeCount(list: readonly InstallView[]): number {
  return list.filter((v) => ACTIVE_STATUSES.includes(v.state.status)).length;
}
