// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { useResource, useSharedResource, usePolledResource, type Resource } from "./use_resource";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

let root: Root | null = null;
let container: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
});

function mount(node: React.ReactNode) {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(node));
}

describe("useResource", () => {
  it("aborts a load whose dependencies changed and never shows its late answer", async () => {
    const loads: { slug: string; signal: AbortSignal; d: Deferred<string> }[] = [];
    let seen: Resource<string> | null = null;
    let setSlug: (s: string) => void = () => {};
    function Screen() {
      const [slug, set] = useState("first");
      setSlug = set;
      seen = useResource((signal) => {
        const d = deferred<string>();
        loads.push({ slug, signal, d });
        return d.promise;
      }, [slug]);
      return null;
    }
    mount(<Screen />);
    expect(seen!.loading).toBe(true);
    act(() => setSlug("second"));
    expect(loads.map((l) => [l.slug, l.signal.aborted])).toEqual([["first", true], ["second", false]]);
    await act(async () => loads[1]!.d.resolve("second answer"));
    await act(async () => loads[0]!.d.resolve("first answer"));
    expect(seen!.data).toBe("second answer");
    expect(seen!.loading).toBe(false);
  });

  it("keeps the data on failure, swallows aborts and reloads on request", async () => {
    const answers = [deferred<number>(), deferred<number>(), deferred<number>()];
    let n = 0;
    let seen: Resource<number> | null = null;
    function Screen() {
      seen = useResource(() => answers[n++]!.promise, []);
      return null;
    }
    mount(<Screen />);
    await act(async () => answers[0]!.resolve(1));
    act(() => seen!.reload());
    expect(seen!.loading).toBe(true);
    expect(seen!.data).toBe(1);
    const failure = new Error("down");
    await act(async () => answers[1]!.reject(failure));
    expect(seen!).toMatchObject({ data: 1, error: failure, loading: false });
    act(() => seen!.setData((d) => (d ?? 0) + 10));
    expect(seen!.data).toBe(11);
  });

  it("sends nothing while disabled or when initial data stands", () => {
    let calls = 0;
    let a: Resource<string> | null = null;
    let b: Resource<string> | null = null;
    function Screen() {
      a = useResource(async () => (calls++, "x"), [], { enabled: false });
      b = useResource(async () => (calls++, "x"), [], { initialData: "given" });
      return null;
    }
    mount(<Screen />);
    expect(calls).toBe(0);
    expect(a!.loading).toBe(false);
    expect(b!).toMatchObject({ data: "given", loading: false });
  });
});

describe("useSharedResource", () => {
  it("shares the pending request of a run with the same dependencies", async () => {
    let calls = 0;
    const d = deferred<string>();
    function Screen() {
      useSharedResource(() => (calls++, d.promise), ["a"]);
      return null;
    }
    container = document.createElement("div");
    root = createRoot(container);
    const { StrictMode } = await import("react");
    act(() => root!.render(<StrictMode><Screen /></StrictMode>));
    expect(calls).toBe(1);
  });

  it("keeps the data of earlier dependencies until the new answer, and drops it when that load fails", async () => {
    const loads = new Map<string, Deferred<string>[]>();
    let seen: { data: string | undefined; error: unknown; reload(): void } | null = null;
    let setFilter: (f: string) => void = () => {};
    function Screen() {
      const [filter, set] = useState("a");
      setFilter = set;
      seen = useSharedResource(() => {
        const d = deferred<string>();
        loads.set(filter, [...(loads.get(filter) ?? []), d]);
        return d.promise;
      }, [filter]);
      return null;
    }
    mount(<Screen />);
    await act(async () => loads.get("a")![0]!.resolve("rows of a"));
    expect(seen!.data).toBe("rows of a");
    // A reload of the same filter that fails keeps what is shown.
    act(() => seen!.reload());
    await act(async () => loads.get("a")![1]!.reject(new Error("down")));
    expect(seen!).toMatchObject({ data: "rows of a" });
    // Another filter: the rows stay while it loads, and go when it fails.
    act(() => setFilter("b"));
    expect(seen!.data).toBe("rows of a");
    await act(async () => loads.get("b")![0]!.reject(new Error("down")));
    expect(seen!.data).toBeUndefined();
    expect(seen!.error).toBeInstanceOf(Error);
  });
});

describe("usePolledResource", () => {
  it("loads nothing on a hidden page and loads at once when it is shown", async () => {
    let hidden = true;
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    let calls = 0;
    let seen: { data: number | undefined; receivedAt: number | null } | null = null;
    function Screen() {
      seen = usePolledResource(async () => ++calls, 60_000, []);
      return null;
    }
    mount(<Screen />);
    expect(calls).toBe(0);
    hidden = false;
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(calls).toBe(1);
    expect(seen!.data).toBe(1);
    expect(seen!.receivedAt).not.toBeNull();
    delete (document as { visibilityState?: unknown }).visibilityState;
  });
});
