// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { notification } from "../schemas/fixtures";
import type { Notification } from "../schemas/notifications";
import type { ApiClient } from "../api/client";
import { useNotifications, type NotificationsState } from "./notifications";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let state: NotificationsState;
let reads: number;
let answer: () => Promise<unknown>;
let visibility: DocumentVisibilityState;

const api = {
  me: {
    notifications: () => {
      reads += 1;
      return answer();
    },
    readNotification: vi.fn(() => Promise.reject(new Error("down"))),
    readAllNotifications: vi.fn(() => Promise.resolve(null)),
  },
} as unknown as ApiClient;

function Probe({ enabled }: { enabled: boolean }) {
  state = useNotifications(api, enabled);
  return null;
}

const page = (unread: number) => ({
  items: [notification(), { ...notification(), id: "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c" }] as Notification[],
  unread_count: unread,
  next_cursor: null,
});

beforeEach(() => {
  vi.useFakeTimers();
  reads = 0;
  answer = () => Promise.resolve(page(2));
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  root = createRoot(document.createElement("div"));
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe("notifications", () => {
  it("reads at once and every two minutes while visible, not while hidden, and again on showing and focus", async () => {
    act(() => root.render(<Probe enabled />));
    await settle();
    expect(reads).toBe(1);
    await act(async () => vi.advanceTimersByTime(120_000));
    expect(reads).toBe(2);
    visibility = "hidden";
    act(() => document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => vi.advanceTimersByTime(600_000));
    expect(reads).toBe(2);
    visibility = "visible";
    act(() => document.dispatchEvent(new Event("visibilitychange")));
    await settle();
    expect(reads).toBe(3);
    act(() => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(reads).toBe(4);
  });

  it("skips a read while one runs, and keeps the list when a read fails", async () => {
    let release: (v: unknown) => void = () => undefined;
    act(() => root.render(<Probe enabled />));
    await settle();
    expect(state.page?.unread_count).toBe(2);
    answer = () => new Promise((resolve) => (release = resolve));
    act(() => window.dispatchEvent(new Event("focus")));
    act(() => window.dispatchEvent(new Event("focus")));
    expect(reads).toBe(2);
    release(page(1));
    await settle();
    expect(state.page?.unread_count).toBe(1);
    answer = () => Promise.reject(new Error("offline"));
    act(() => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(state.page?.unread_count).toBe(1);
    expect(state.error).toBeInstanceOf(Error);
  });

  it("marks read at once, never below zero, and reads again when the service refuses", async () => {
    act(() => root.render(<Probe enabled />));
    await settle();
    const first = state.page!.items[0]!;
    act(() => state.markRead(first));
    expect(state.page!.unread_count).toBe(1);
    expect(state.page!.items[0]!.read_at).not.toBeNull();
    await settle();
    expect(reads).toBe(2);
    act(() => state.markAllRead());
    expect(state.page!.unread_count).toBe(0);
    expect(state.page!.items.every((i) => i.read_at !== null)).toBe(true);
  });

  it("starts a new session without the guard of a read the previous session left hanging", async () => {
    answer = () => new Promise(() => undefined);
    act(() => root.render(<Probe enabled />));
    await settle();
    expect(reads).toBe(1);
    // Signed out and in again while that read never answers.
    act(() => root.render(<Probe enabled={false} />));
    answer = () => Promise.resolve(page(3));
    act(() => root.render(<Probe enabled />));
    await settle();
    expect(reads).toBe(2);
    expect(state.page?.unread_count).toBe(3);
  });

  it("drops the list when reading is no longer enabled", async () => {
    act(() => root.render(<Probe enabled />));
    await settle();
    expect(state.page).not.toBeNull();
    act(() => root.render(<Probe enabled={false} />));
    expect(state.page).toBeNull();
    await act(async () => vi.advanceTimersByTime(240_000));
    expect(reads).toBe(1);
  });
});
