// The notices of the shell: back-end notices and the failures of actions that
// nothing else reports. At most four stand at once; each leaves by itself.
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

export interface Notices {
  list: ShownNotice[];
  add(notice: NoticeInput): void;
  dismiss(id: number): void;
}

export function useNotices(): Notices {
  const [list, setList] = useState<ShownNotice[]>([]);
  const counter = useRef(0);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const dismiss = useCallback((id: number) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setList((current) => current.filter((n) => n.id !== id));
  }, []);

  const add = useCallback(
    (notice: NoticeInput) => {
      const id = ++counter.current;
      setList((current) => withNotice(current, { ...notice, id }));
      timers.current.set(id, setTimeout(() => dismiss(id), noticeLifetime(notice.level)));
    },
    [dismiss],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  return { list, add, dismiss };
}

// Where the install views report a failed action. The back end answers these
// failures to the command only, so without this they would go unseen.
export type ReportFailure = (failure: unknown) => void;

const ActionFailureContext = createContext<ReportFailure>(() => undefined);

export const ActionFailureProvider = ActionFailureContext.Provider;

export function useReportFailure(): ReportFailure {
  return useContext(ActionFailureContext);
}
