// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotices, type NoticeHold, type Notices } from "./notices";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let notices: Notices;

function Probe() {
  notices = useNotices();
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  root = createRoot(document.createElement("div"));
  act(() => root.render(<Probe />));
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

const texts = () => notices.list.map((n) => n.text);

describe("notices", () => {
  it("keeps at most four: a fifth pushes out the oldest", () => {
    for (const text of ["a", "b", "c", "d", "e"]) act(() => notices.add({ level: "info", text }));
    expect(texts()).toEqual(["b", "c", "d", "e"]);
    expect(notices.list.map((n) => n.id)).toEqual([2, 3, 4, 5]);
  });

  it("removes an information notice after 5 s and keeps an error until it is dismissed", () => {
    act(() => notices.add({ level: "error", text: "error" }));
    act(() => notices.add({ level: "info", text: "info" }));
    act(() => vi.advanceTimersByTime(4_999));
    expect(texts()).toEqual(["error", "info"]);
    act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual(["error"]);
    act(() => vi.advanceTimersByTime(3_600_000));
    expect(texts()).toEqual(["error"]);
    act(() => notices.dismiss(notices.list[0]!.id));
    expect(texts()).toEqual([]);
  });

  it("a newer notice about a game replaces the earlier ones about it, and no other", () => {
    act(() => notices.add({ level: "error", text: "A damaged", game: "a" }));
    act(() => notices.add({ level: "error", text: "B damaged", game: "b" }));
    act(() => notices.add({ level: "error", text: "sign-out failed" }));
    act(() => notices.add({ level: "error", text: "A damaged again", game: "a" }));
    expect(texts()).toEqual(["B damaged", "sign-out failed", "A damaged again"]);
    // The replaced notice's place is free: three more push out only the oldest of the rest.
    for (const text of ["c", "d"]) act(() => notices.add({ level: "error", text }));
    expect(texts()).toEqual(["sign-out failed", "A damaged again", "c", "d"]);
    act(() => notices.add({ level: "info", text: "A verified", game: "a" }));
    expect(texts()).toEqual(["sign-out failed", "c", "d", "A verified"]);
    act(() => vi.advanceTimersByTime(5_000));
    expect(texts()).toEqual(["sign-out failed", "c", "d"]);
  });

  it("dismisses at once, and a pushed-out notice's timer touches nothing", () => {
    act(() => notices.add({ level: "error", text: "a" }));
    act(() => notices.add({ level: "info", text: "b" }));
    act(() => notices.dismiss(notices.list[0]!.id));
    expect(texts()).toEqual(["b"]);
    for (const text of ["c", "d", "e"]) act(() => notices.add({ level: "error", text }));
    act(() => notices.add({ level: "error", text: "f" }));
    expect(texts()).toEqual(["c", "d", "e", "f"]);
    act(() => vi.advanceTimersByTime(5_000));
    expect(texts()).toEqual(["c", "d", "e", "f"]);
  });

  it.each<[string, NoticeHold[]]>([
    ["the focus", ["focus"]],
    ["the pointer", ["pointer"]],
    ["the focus and the pointer", ["focus", "pointer"]],
  ])("a notice held by %s stays, and when let go leaves after the time it had left", (_name, holds) => {
    act(() => notices.add({ level: "info", text: "info" }));
    act(() => notices.add({ level: "error", text: "error" }));
    const [id, error] = notices.list.map((n) => n.id) as [number, number];
    act(() => vi.advanceTimersByTime(3_000));
    for (const why of holds) act(() => [id, error].forEach((n) => notices.hold(n, why)));
    act(() => vi.advanceTimersByTime(60_000));
    expect(texts()).toEqual(["info", "error"]);
    // Time runs again only once the last hold is let go.
    for (const why of holds.slice(0, -1)) act(() => [id, error].forEach((n) => notices.release(n, why)));
    act(() => vi.advanceTimersByTime(60_000));
    expect(texts()).toEqual(["info", "error"]);
    // Letting go of an error starts no time for it.
    act(() => [id, error].forEach((n) => notices.release(n, holds.at(-1)!)));
    act(() => vi.advanceTimersByTime(1_999));
    expect(texts()).toEqual(["info", "error"]);
    act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual(["error"]);
    act(() => vi.advanceTimersByTime(3_600_000));
    expect(texts()).toEqual(["error"]);
  });

  it("letting go of what never held a notice starts no second clock", () => {
    act(() => notices.add({ level: "info", text: "info" }));
    const id = notices.list[0]!.id;
    act(() => notices.release(id, "pointer"));
    act(() => notices.hold(id, "focus"));
    act(() => notices.release(id, "pointer"));
    act(() => vi.advanceTimersByTime(60_000));
    expect(texts()).toEqual(["info"]);
    act(() => notices.release(id, "focus"));
    act(() => vi.advanceTimersByTime(4_999));
    expect(texts()).toEqual(["info"]);
    act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual([]);
  });
});
