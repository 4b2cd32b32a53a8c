// The notices of the shell: back-end notices and the failures of actions that
// nothing else reports. At most four stand at once. An error stays until it
// is dismissed, pushed out by newer notices, or replaced by a newer notice
// about the same game: whoever reads slowly, or comes to it by F6 or a screen
// reader's own pace, still finds it. An information notice leaves by itself,
// but its time stands still while it holds the focus or the pointer, so that
// whoever is reading it or reaching for its Dismiss is not raced; when both
// leave, the time it had left runs on.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import type { UiError } from "../bridge/records";

export const MAX_NOTICES = 4;
export const INFO_NOTICE_MS = 5_000;

/** A notice as shown: the back end's {level, message}, or an already translated text. */
export interface ShownNotice {
  id: number;
  level: "error" | "info";
  message?: UiError;
  text?: string;
  /** The id of the game it is about, for a notice about a game. */
  game?: string;
}

export type NoticeInput = Omit<ShownNotice, "id">;

/**
 * The list after a new notice: the notices about the same game go, then the
 * last three of the rest stay, then the new one.
 */
export function withNotice(list: readonly ShownNotice[], notice: ShownNotice): ShownNotice[] {
  const others = notice.game === undefined ? list : list.filter((n) => n.game !== notice.game);
  return [...others.slice(-(MAX_NOTICES - 1)), notice];
}

/** How long a notice stands by itself, in ms; null for one that stays until it goes another way. */
export function noticeLifetime(level: string): number | null {
  return level === "error" ? null : INFO_NOTICE_MS;
}

/** What holds a notice's time still: a modal dialog too, which leaves it out of reach (F6 included). */
export type NoticeHold = "focus" | "pointer" | "modal";

export interface Notices {
  list: ShownNotice[];
  add(notice: NoticeInput): void;
  dismiss(id: number): void;
  /** Stops the notice's time until every hold is released. */
  hold(id: number, why: NoticeHold): void;
  release(id: number, why: NoticeHold): void;
}

// A shown notice's time: running (a timer, and when it ends) or held (what
// holds it, and what was left when it stopped); none for a notice that stays.
interface Clock {
  timer: ReturnType<typeof setTimeout> | undefined;
  ends: number;
  left: number | null;
  holds: Set<NoticeHold>;
  game: string | undefined;
}

export function useNotices(): Notices {
  const [list, setList] = useState<ShownNotice[]>([]);
  const counter = useRef(0);
  // One clock per shown notice, oldest first, as the list holds them.
  const clocks = useRef(new Map<number, Clock>());

  const dismiss = useCallback((id: number) => {
    const clock = clocks.current.get(id);
    if (clock?.timer !== undefined) clearTimeout(clock.timer);
    clocks.current.delete(id);
    setList((current) => current.filter((n) => n.id !== id));
  }, []);

  const run = useCallback(
    (id: number, clock: Clock) => {
      if (clock.left === null) return;
      clock.ends = Date.now() + clock.left;
      clock.timer = setTimeout(() => dismiss(id), clock.left);
    },
    [dismiss],
  );

  const add = useCallback(
    (notice: NoticeInput) => {
      const id = ++counter.current;
      setList((current) => withNotice(current, { ...notice, id }));
      // The notices about the same game that the new one replaces.
      if (notice.game !== undefined) {
        for (const [old, replaced] of clocks.current) {
          if (replaced.game !== notice.game) continue;
          if (replaced.timer !== undefined) clearTimeout(replaced.timer);
          clocks.current.delete(old);
        }
      }
      const clock: Clock = { timer: undefined, ends: 0, left: noticeLifetime(notice.level), holds: new Set(), game: notice.game };
      clocks.current.set(id, clock);
      run(id, clock);
      // The notices the new one pushed out: the oldest beyond the limit. One
      // held when it went is released with it.
      for (const [old, pushed] of clocks.current) {
        if (clocks.current.size <= MAX_NOTICES) break;
        if (pushed.timer !== undefined) clearTimeout(pushed.timer);
        clocks.current.delete(old);
      }
    },
    [run],
  );

  const hold = useCallback((id: number, why: NoticeHold) => {
    const clock = clocks.current.get(id);
    if (!clock) return;
    if (clock.timer !== undefined) {
      clearTimeout(clock.timer);
      clock.timer = undefined;
      clock.left = Math.max(0, clock.ends - Date.now());
    }
    clock.holds.add(why);
  }, []);

  const release = useCallback(
    (id: number, why: NoticeHold) => {
      const clock = clocks.current.get(id);
      if (!clock || !clock.holds.delete(why) || clock.holds.size > 0) return;
      run(id, clock);
    },
    [run],
  );

  useEffect(() => {
    const pending = clocks.current;
    return () => {
      for (const clock of pending.values()) if (clock.timer !== undefined) clearTimeout(clock.timer);
      pending.clear();
    };
  }, []);

  return { list, add, dismiss, hold, release };
}

// Where the install views report a failed action. The back end answers these
// failures to the command only, so without this they would go unseen.
export type ReportFailure = (failure: unknown) => void;

const ActionFailureContext = createContext<ReportFailure>(() => undefined);

export const ActionFailureProvider = ActionFailureContext.Provider;

export function useReportFailure(): ReportFailure {
  return useContext(ActionFailureContext);
}
