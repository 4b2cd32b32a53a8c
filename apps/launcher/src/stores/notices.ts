// The notices of the shell: back-end notices and the failures of actions that
// nothing else reports. At most four stand at once; each leaves by itself,
// but its time stands still while it holds the focus or the pointer, so that
// whoever is reading it or reaching for its Dismiss is not raced; when both
// leave, the time it had left runs on.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import type { UiError } from "../bridge/records";

export const MAX_NOTICES = 4;
export const ERROR_NOTICE_MS = 12_000;
export const INFO_NOTICE_MS = 5_000;

/** A notice as shown: the back end's {level, message}, or an already translated text. */
export interface ShownNotice {
  id: number;
  level: "error" | "info";
  message?: UiError;
  text?: string;
}

export type NoticeInput = Omit<ShownNotice, "id">;

/** The list after a new notice: the last three before it, then the new one. */
export function withNotice(list: readonly ShownNotice[], notice: ShownNotice): ShownNotice[] {
  return [...list.slice(-(MAX_NOTICES - 1)), notice];
}

export function noticeLifetime(level: string): number {
  return level === "error" ? ERROR_NOTICE_MS : INFO_NOTICE_MS;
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
// holds it, and what was left when it stopped).
interface Clock {
  timer: ReturnType<typeof setTimeout> | undefined;
  ends: number;
  left: number;
  holds: Set<NoticeHold>;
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
      clock.ends = Date.now() + clock.left;
      clock.timer = setTimeout(() => dismiss(id), clock.left);
    },
    [dismiss],
  );

  const add = useCallback(
    (notice: NoticeInput) => {
      const id = ++counter.current;
      setList((current) => withNotice(current, { ...notice, id }));
      const clock: Clock = { timer: undefined, ends: 0, left: noticeLifetime(notice.level), holds: new Set() };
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
