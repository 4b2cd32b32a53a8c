// The user's notifications: read while signed in and online, every two
// minutes while the page is visible and at every focus, one read at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiClient } from "../api/client";
import type { Notification, NotificationPage } from "../schemas/notifications";

export const NOTIFICATION_INTERVAL_MS = 120_000;

export interface NotificationsState {
  page: { items: Notification[]; unread_count: number } | null;
  error: unknown;
  read(): void;
  markRead(item: Notification): void;
  markAllRead(): void;
}

export function useNotifications(api: ApiClient | null, enabled: boolean): NotificationsState {
  const [page, setPage] = useState<NotificationsState["page"]>(null);
  const [error, setError] = useState<unknown>(null);
  // The read in flight, if any: one at a time within a session. A new session
  // starts without it, so a read left hanging by the previous one blocks nothing.
  const loading = useRef<object | null>(null);
  const live = useRef({ api, enabled });
  live.current = { api, enabled };

  const read = useCallback(() => {
    const { api: client, enabled: on } = live.current;
    if (!client || !on || loading.current) return;
    const ticket = {};
    loading.current = ticket;
    client.me
      .notifications()
      .then(
        (answer: NotificationPage) => {
          // A read that outlived the session it was made for is dropped.
          if (live.current.api !== client || !live.current.enabled) return;
          setPage({ items: answer.items, unread_count: answer.unread_count });
          setError(null);
        },
        (failure: unknown) => {
          if (live.current.api === client && live.current.enabled) setError(failure);
        },
      )
      .finally(() => {
        if (loading.current === ticket) loading.current = null;
      });
  }, []);

  useEffect(() => {
    loading.current = null;
    if (!api || !enabled) {
      setPage(null);
      setError(null);
      return;
    }
    let timer: ReturnType<typeof setInterval> | null = null;
    const start = () => {
      if (timer === null) timer = setInterval(read, NOTIFICATION_INTERVAL_MS);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") stop();
      else {
        read();
        start();
      }
    };
    read();
    if (document.visibilityState !== "hidden") start();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", read);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", read);
    };
  }, [api, enabled, read]);

  const markRead = useCallback(
    (item: Notification) => {
      if (!api || item.read_at !== null) return;
      const now = new Date().toISOString();
      setPage((current) =>
        current && {
          unread_count: Math.max(0, current.unread_count - 1),
          items: current.items.map((i) => (i.id === item.id ? { ...i, read_at: now } : i)),
        },
      );
      api.me.readNotification(item.id).catch(() => read());
    },
    [api, read],
  );

  const markAllRead = useCallback(() => {
    if (!api) return;
    const now = new Date().toISOString();
    setPage((current) => current && { unread_count: 0, items: current.items.map((i) => (i.read_at === null ? { ...i, read_at: now } : i)) });
    api.me.readAllNotifications().catch(() => read());
  }, [api, read]);

  return { page, error, read, markRead, markAllRead };
}
