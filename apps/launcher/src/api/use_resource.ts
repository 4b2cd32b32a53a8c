// How screens load their data through the web-API client: with cancellation
// (useResource), shared between screens (useSharedResource) and polled while
// the page is visible (usePolledResource). These are React hooks.
import { useCallback, useEffect, useRef, useState, type DependencyList } from "react";
import { startPoller, type Poller } from "./poller";

export interface Resource<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  reload(): void;
  setData(update: (data: T | undefined) => T | undefined): void;
}

interface State<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
}

export interface LoadOptions<T> {
  enabled?: boolean;
  initialData?: T;
}

export function useResource<T>(
  load: (signal: AbortSignal) => Promise<T>,
  dependencies: DependencyList,
  options: LoadOptions<T> = {},
): Resource<T> {
  const enabled = options.enabled ?? true;
  const hasInitial = options.initialData !== undefined;
  const [state, setState] = useState<State<T>>(() => ({
    data: options.initialData,
    error: undefined,
    loading: enabled && !hasInitial,
  }));
  const [counter, setCounter] = useState(0);
  const skipFirst = useRef(hasInitial);
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    if (!enabled) {
      setState((s) => (s.loading ? { ...s, loading: false } : s));
      return;
    }
    if (skipFirst.current) {
      skipFirst.current = false;
      return;
    }
    const controller = new AbortController();
    setState((s) => ({ data: s.data, error: undefined, loading: true }));
    loadRef.current(controller.signal).then(
      (data) => {
        if (!controller.signal.aborted) setState({ data, error: undefined, loading: false });
      },
      (error: unknown) => {
        // A load that was left (or aborted) must not overwrite what the next one shows.
        if (!controller.signal.aborted) setState((s) => ({ data: s.data, error, loading: false }));
      },
    );
    return () => controller.abort();
  }, [...dependencies, counter, enabled]);

  const reload = useCallback(() => setCounter((c) => c + 1), []);
  const setData = useCallback(
    (update: (data: T | undefined) => T | undefined) => setState((s) => ({ ...s, data: update(s.data) })),
    [],
  );
  return { ...state, reload, setData };
}

export interface SharedResource<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  reload(): void;
}

function sameValues(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

// What changed dependencies ask for replaces the data once it arrives: until
// then the data of the previous ones stays on screen, and with it the controls
// that asked (a filter keeps its focus). A failed load for them drops it.
export function useSharedResource<T>(load: () => Promise<T>, dependencies: DependencyList): SharedResource<T> {
  const [state, setState] = useState<State<T> & { of?: readonly unknown[] }>({ data: undefined, error: undefined, loading: true });
  const [counter, setCounter] = useState(0);
  const last = useRef<{ key: unknown[]; pending: Promise<T> } | null>(null);
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    let left = false;
    const of = [...dependencies];
    const key = [...of, counter];
    // React runs effects twice in development and may re-run them with equal
    // values; the same request is then shared instead of sent again.
    if (!last.current || !sameValues(last.current.key, key)) {
      last.current = { key, pending: loadRef.current() };
    }
    setState((s) => ({ ...s, error: undefined, loading: true }));
    last.current.pending.then(
      (data) => {
        if (!left) setState({ data, error: undefined, loading: false, of });
      },
      (error: unknown) => {
        if (left) return;
        setState((s) => (s.of && sameValues(s.of, of) ? { ...s, error, loading: false } : { data: undefined, error, loading: false }));
      },
    );
    return () => {
      left = true;
    };
  }, [...dependencies, counter]);

  const reload = useCallback(() => setCounter((c) => c + 1), []);
  return { data: state.data, error: state.error, loading: state.loading, reload };
}

export interface PolledResource<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  receivedAt: number | null;
  reload(): void;
}

export function usePolledResource<T>(
  load: () => Promise<T>,
  interval: number,
  dependencies: DependencyList,
): PolledResource<T> {
  const [state, setState] = useState<State<T> & { receivedAt: number | null }>({
    data: undefined,
    error: undefined,
    loading: true,
    receivedAt: null,
  });
  const poller = useRef<Poller | null>(null);
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    let left = false;
    const run = async () => {
      try {
        const data = await loadRef.current();
        if (!left) setState({ data, error: undefined, loading: false, receivedAt: Date.now() });
      } catch (error) {
        if (!left) setState((s) => ({ ...s, error, loading: false }));
      }
    };
    const current = startPoller(run, interval);
    poller.current = current;
    return () => {
      left = true;
      current.stop();
      if (poller.current === current) poller.current = null;
    };
  }, [interval, ...dependencies]);

  const reload = useCallback(() => poller.current?.refresh(), []);
  return { ...state, reload };
}
