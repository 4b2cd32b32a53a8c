// Browse: search with filters, sorting and paging. The screen state follows
// edits at once and is written into the route 200 ms after the last one; every
// change of the request starts a new search at once and aborts the previous.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { isAbortError } from "../../api/errors";
import { useStoreHost } from "../../app/hosts";
import { Button, CardSkeletons, Chip, EmptyState, Field, Grid, readPreference, SearchField, Select, writePreference } from "../../components";
import { useBundle } from "../../i18n/context";
import type { GameSummary, SearchPage, ToolList } from "../../schemas/records";
import { PLAY_MODES, PRICE_BUCKETS, SESSION_BUCKETS } from "../../schemas/values";
import {
  clearedFilters, filtersOf, hasFilter, normaliseBrowse, queryText, requestQuery, withValue, type BrowseState,
} from "./browse_query";
import { GameCard, GameRow } from "./game_card";
import { CallError } from "./shared";
import { handOffReferrer } from "./referrer";

export const ROUTE_DELAY_MS = 200;
export const SEARCH_EVENT_DELAY_MS = 800;
const SEARCH_ID = "st-search";
const HINT_ID = "st-search-hint";
const VIEWS = ["grid", "list"] as const;

interface Results {
  key: string;
  items: GameSummary[];
  next: string | null;
  queryId: string;
  facets: SearchPage["facets"];
}

interface PendingSearch {
  queryId: string;
  props: Record<string, unknown>;
  timer: ReturnType<typeof setTimeout>;
}

function initialState(query: Record<string, string>): BrowseState {
  const state = normaliseBrowse(query);
  if (query.view === undefined && readPreference("browse.view", VIEWS, "grid") === "list") state.view = "list";
  return state;
}

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

function resultLinks(root: HTMLElement | null): HTMLAnchorElement[] {
  if (!root) return [];
  return [...root.querySelectorAll<HTMLAnchorElement>("a.vx-card, a.vx-row-title")];
}

export function Browse() {
  const host = useStoreHost();
  const b = useBundle();
  const routeQuery = host.route.name === "browse" ? host.route.query : {};
  const [state, setState] = useState<BrowseState>(() => initialState(routeQuery));
  const [text, setText] = useState(state.q ?? "");
  const stateText = queryText(state);
  const routeText = queryText(normaliseBrowse(routeQuery));
  const written = useRef(routeText);
  const stateRef = useRef(state);
  stateRef.current = state;

  const edit = (next: BrowseState) => setState(next);

  // A route changed from outside (a link, back or forward) resets the state.
  useEffect(() => {
    if (routeText === written.current) return;
    written.current = routeText;
    const next = normaliseBrowse(routeQuery);
    setState(next);
    setText(next.q ?? "");
  }, [routeText]);

  // The route follows the state 200 ms after the last edit, replacing its entry.
  useEffect(() => {
    if (stateText === routeText) return;
    const timer = setTimeout(() => {
      written.current = stateText;
      host.navigate({ name: "browse", query: stateRef.current as Record<string, string> }, { replace: true });
    }, ROUTE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [stateText]);

  // Searches: one request per request query, the previous aborted.
  const request = useMemo(() => requestQuery(state), [stateText]);
  const requestText = queryText(request);
  const [results, setResults] = useState<Results | null>(null);
  const [error, setError] = useState<{ key: string; error: unknown } | null>(null);
  const [retries, setRetries] = useState(0);
  const [more, setMore] = useState<{ busy: boolean; error: unknown }>({ busy: false, error: null });
  const emitted = useRef(new Set<string>());
  const pending = useRef<PendingSearch | null>(null);

  const emitSearch = () => {
    const p = pending.current;
    if (!p) return;
    clearTimeout(p.timer);
    pending.current = null;
    host.emit("search.performed", p.props);
  };

  const answered = (page: SearchPage) => {
    if (emitted.current.has(page.query_id)) return;
    emitted.current.add(page.query_id);
    if (pending.current) clearTimeout(pending.current.timer);
    const s = stateRef.current;
    const props = {
      query_id: page.query_id,
      q: s.q ?? "",
      filters: filtersOf(s),
      sort: s.sort ?? "new",
      result_count: page.items.length,
    };
    pending.current = { queryId: page.query_id, props, timer: setTimeout(emitSearch, SEARCH_EVENT_DELAY_MS) };
  };

  useEffect(() => {
    const controller = new AbortController();
    setError(null);
    setMore({ busy: false, error: null });
    host.api.store.games(request, controller.signal).then(
      (page) => {
        if (controller.signal.aborted) return;
        setResults({ key: requestText, items: page.items, next: page.next_cursor, queryId: page.query_id, facets: page.facets });
        answered(page);
      },
      (failure: unknown) => {
        if (controller.signal.aborted || isAbortError(failure)) return;
        setError({ key: requestText, error: failure });
      },
    );
    return () => controller.abort();
  }, [requestText, retries, host.api]);

  useEffect(() => () => {
    // A search left pending when the screen goes is still reported.
    emitSearch();
  }, []);

  const [tools, setTools] = useState<ToolList["items"]>([]);
  useEffect(() => {
    let left = false;
    host.api.store.tools().then(
      (list) => !left && setTools(list.items),
      () => undefined,
    );
    return () => {
      left = true;
    };
  }, [host.api]);

  const current = results && results.key === requestText ? results : null;
  const currentError = error && error.key === requestText ? error.error : null;

  const loadMore = async () => {
    if (!current || !current.next || more.busy) return;
    const key = current.key;
    setMore({ busy: true, error: null });
    try {
      const page = await host.api.store.games({ ...request, cursor: current.next });
      setResults((r) => (r && r.key === key ? { ...r, items: [...r.items, ...page.items], next: page.next_cursor } : r));
      setMore({ busy: false, error: null });
    } catch (failure) {
      setMore({ busy: false, error: failure });
    }
  };

  const clickResult = (game: GameSummary, position: number) => () => {
    emitSearch();
    if (current) host.emit("search.result_clicked", { query_id: current.queryId, position }, { game_id: game.id });
    handOffReferrer(game.slug, { referrer_type: "search" });
  };

  // Keyboard: "/" to the search field, arrows through the results.
  const resultsRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "/" || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
      if (isTyping(event.target)) return;
      event.preventDefault();
      document.getElementById(SEARCH_ID)?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onSearchKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowDown") {
      const first = resultLinks(resultsRef.current)[0];
      if (first) {
        event.preventDefault();
        first.focus();
      }
    } else if (event.key === "Escape") {
      event.preventDefault();
      setText("");
      edit(withValue(state, "q", undefined));
    }
  };
  const onResultsKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const links = resultLinks(resultsRef.current);
    const at = links.indexOf(document.activeElement as HTMLAnchorElement);
    if (at < 0) return;
    let target: HTMLElement | undefined;
    if (event.key === "ArrowDown" || event.key === "ArrowRight") target = links[at + 1];
    else if (event.key === "ArrowUp" || event.key === "ArrowLeft")
      target = at === 0 ? document.getElementById(SEARCH_ID) ?? undefined : links[at - 1];
    else return;
    event.preventDefault();
    target?.focus();
  };

  const f = b.labels.BROWSE;
  const t = b.t.store.browse;
  const genres = useMemo(() => {
    const facet = current?.facets.genre ?? {};
    const names = new Set(Object.keys(facet));
    if (state.genre) names.add(state.genre);
    return [...names].sort((x, y) => x.localeCompare(y)).map((g) => ({
      value: g,
      label: facet[g] !== undefined ? `${g} (${b.fmt.number(facet[g]!)})` : g,
    }));
  }, [current, state.genre, b]);
  const toolOptions = useMemo(() => {
    const list = tools.map((tool) => ({ value: tool.slug, label: tool.name }));
    if (state.tool && !list.some((o) => o.value === state.tool)) list.push({ value: state.tool, label: state.tool });
    return list;
  }, [tools, state.tool]);

  const chips = (key: "session" | "price" | "mode", values: readonly string[], label: (v: string) => string, title: string) => (
    <div className="st-chips" role="group" aria-label={title}>
      <span className="st-chips-label vx-small vx-muted" aria-hidden="true">{title}</span>
      {values.map((v) => (
        <Chip key={v} pressed={state[key] === v} onClick={() => edit(withValue(state, key, state[key] === v ? undefined : v))}>
          {label(v)}
        </Chip>
      ))}
    </div>
  );

  const filtered = hasFilter(state);
  const anything = filtered || state.q !== undefined;
  const view = state.view === "list" ? "list" : "grid";
  const chooseView = (v: (typeof VIEWS)[number]) => {
    writePreference("browse.view", v);
    edit(withValue(state, "view", v === "list" ? "list" : undefined));
  };
  const clearAll = () => {
    setText("");
    edit(clearedFilters(state));
  };

  const count = current?.items.length ?? 0;
  const resultsLine = !current ? b.t.store.loading : state.q ? t.resultsFor(count, state.q) : t.results(count);

  let list;
  if (!current && currentError) list = <CallError error={currentError} retry={() => setRetries((r) => r + 1)} />;
  else if (!current) list = <CardSkeletons count={8} />;
  else if (current.items.length === 0)
    list = (
      <EmptyState
        title={f.empty}
        action={
          <div className="st-empty-actions">
            {state.q && filtered && (
              <Button
                variant="primary"
                onClick={() => edit(normaliseBrowse({ q: state.q!, sort: state.sort ?? "", view: state.view ?? "" }))}
              >
                {b.t.ux.searchEverywhere(state.q)}
              </Button>
            )}
            {anything && <Button onClick={clearAll}>{f.clear}</Button>}
          </div>
        }
      />
    );
  else
    list = (
      <>
        {view === "grid" ? (
          <Grid className="st-results-grid">
            {current.items.map((game, i) => (
              <li key={game.id}>
                <GameCard game={game} flat before={clickResult(game, i)} />
              </li>
            ))}
          </Grid>
        ) : (
          <div className="st-results-list vx-enter-list">
            {current.items.map((game, i) => <GameRow key={game.id} game={game} before={clickResult(game, i)} />)}
          </div>
        )}
        {currentError !== null && <CallError error={currentError} retry={() => setRetries((r) => r + 1)} />}
        {more.error !== null && <CallError error={more.error} retry={() => void loadMore()} />}
        {current.next && (
          <div className="st-more">
            <Button busy={more.busy} onClick={() => void loadMore()}>{t.loadMore}</Button>
          </div>
        )}
      </>
    );

  return (
    <div className="st-page st-browse" data-screen="browse">
      <h1 className="vx-title">{t.heading}</h1>
      <div className="st-searchbar" onKeyDown={onSearchKey}>
        <SearchField
          id={SEARCH_ID}
          label={b.labels.NAV.search}
          value={text}
          aria-keyshortcuts="/"
          aria-describedby={HINT_ID}
          onChange={(e) => {
            const value = e.currentTarget.value;
            setText(value);
            edit(withValue(state, "q", value));
          }}
        />
        <p id={HINT_ID} className="vx-visually-hidden">{t.keyboardHint}</p>
      </div>
      <div className="st-filters" aria-label={t.filters} role="group">
        <div className="st-selects">
          <Field id="st-genre" label={f.filters.genre}>
            <Select value={state.genre ?? ""} onChange={(e) => edit(withValue(state, "genre", e.currentTarget.value))}>
              <option value="">{t.any}</option>
              {genres.map((g) => <option key={g.value} value={g.value}>{g.label}</option>)}
            </Select>
          </Field>
          <Field id="st-tool" label={f.filters.tool}>
            <Select value={state.tool ?? ""} onChange={(e) => edit(withValue(state, "tool", e.currentTarget.value))}>
              <option value="">{t.any}</option>
              {toolOptions.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
            </Select>
          </Field>
          <Field id="st-sort" label={t.sort}>
            <Select value={state.sort ?? "new"} onChange={(e) => edit(withValue(state, "sort", e.currentTarget.value))}>
              <option value="new">{t.sorts.new}</option>
              <option value="title">{t.sorts.title}</option>
              <option value="price">{t.sorts.price}</option>
            </Select>
          </Field>
        </div>
        {chips("session", SESSION_BUCKETS, (v) => f.sessionBuckets[v as keyof typeof f.sessionBuckets], f.filters.session)}
        {chips("price", PRICE_BUCKETS, (v) => f.priceBuckets[v as keyof typeof f.priceBuckets], f.filters.price)}
        {chips("mode", PLAY_MODES, (v) => f.modes[v as keyof typeof f.modes], f.filters.mode)}
      </div>
      <div className="st-results-head">
        <p className="st-results-line" role="status" aria-live="polite">{resultsLine}</p>
        <div className="st-results-tools">
          {anything && <Button variant="ghost" size="sm" onClick={clearAll}>{f.clear}</Button>}
          <div className="st-chips" role="group" aria-label={t.view}>
            {VIEWS.map((v) => (
              <Chip key={v} pressed={view === v} onClick={() => chooseView(v)}>{f.views[v]}</Chip>
            ))}
          </div>
        </div>
      </div>
      <div className="st-results" ref={resultsRef} onKeyDown={onResultsKey}>
        {list}
      </div>
    </div>
  );
}
