// A list read a page at a time: the first page, then every page "Load more"
// appends. Where the pages come from and how a failure reads belong to the
// caller.
import { useState } from "react";
import { Button } from "./button";
import { Notice } from "./messages";
import { useBundle } from "./use_bundle";

export interface Page<T> {
  items: T[];
  next_cursor: string | null;
}

export interface PagedList<T> {
  items: T[];
  cursor: string | null;
  busy: boolean;
  error: string | null;
  more(): void;
  replace(update: (items: T[]) => T[]): void;
}

/** The list of a page: its first page, then every page "Load more" appends; a failed page shows as `failureText` says. */
export function usePagedList<T>(
  first: Page<T>,
  next: (cursor: string) => Promise<Page<T>>,
  failureText: (error: unknown) => string,
): PagedList<T> {
  // The pages after the first come from the query that gave the first: a
  // list still showing while other filters load goes on as it began.
  const fresh = () => ({ source: first, next, items: first.items, cursor: first.next_cursor, busy: false, error: null as string | null });
  const [state, setState] = useState(fresh);
  // A first page loaded again replaces the list, paging included.
  if (state.source !== first) setState(fresh());
  const more = () => {
    const cursor = state.cursor;
    if (cursor === null || state.busy) return;
    const source = state.source;
    setState((s) => ({ ...s, busy: true, error: null }));
    // A page that comes after the list started again belongs to none.
    state.next(cursor).then(
      (page) => setState((s) => (s.source !== source ? s : { ...s, items: [...s.items, ...page.items], cursor: page.next_cursor, busy: false, error: null })),
      (error: unknown) => setState((s) => (s.source !== source ? s : { ...s, busy: false, error: failureText(error) })),
    );
  };
  const replace = (update: (items: T[]) => T[]) => setState((s) => ({ ...s, items: update(s.items) }));
  return { items: state.items, cursor: state.cursor, busy: state.busy, error: state.error, more, replace };
}

export function LoadMore({ list }: { list: Pick<PagedList<unknown>, "cursor" | "busy" | "error" | "more"> }) {
  const b = useBundle();
  if (list.cursor === null && list.error === null) return null;
  return (
    <div className="vx-load-more">
      {list.cursor !== null && <Button busy={list.busy} onClick={list.more}>{b.t.ux.loadMore}</Button>}
      {list.error && <Notice tone="error">{list.error}</Notice>}
    </div>
  );
}
