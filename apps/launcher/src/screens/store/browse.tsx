// Browse: search with filters, sorting and paging. The search field keeps the
// text as typed and shows every key at once without drawing the screen again;
// the typed text joins the screen state after a short pause in typing, while
// any other edit (a chip, a select) takes the text as typed and applies at
// once, unless typing is still within its pause: then it joins the text when
// the pause ends, and a press on a chip leaves the focus in the field. The
// window's engine may hand the page a click before keys typed ahead of it, so
// the keys still on their way reach the field and the edit acts on the whole
// text; a press that comes after the pause has ended takes the focus, and
// the keys that reach it while the field was the last thing typed into go to
// the field, so the search is still the whole text. The route follows 200 ms after the last edit; every change of the
// request starts a new search and aborts the previous, whose answer is
// then dropped. The results of the last answer stay in place until the next
// one arrives, so a keystroke redraws the field and not the result list.
import {
  startTransition, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ComponentProps, type KeyboardEvent, type MouseEvent, type Ref,
} from "react";
import { isAbortError } from "../../api/errors";
import { useStoreHost } from "../../navigation/hosts";
import { Button, CardSkeletons, Chip, EmptyState, Field, Grid, keepFocus, moveFocus, readPreference, SearchField, Select, writePreference } from "../../components";
import { useBundle } from "../../i18n/context";
import type { GameSummary, SearchPage, ToolList } from "../../schemas/store";
import { PLAY_MODES, PRICE_BUCKETS, SESSION_BUCKETS } from "../../schemas/values";
import {
  clearedFilters, filtersOf, hasFilter, normaliseBrowse, queryText, requestQuery, withValue, type BrowseState,
} from "./browse_query";
import { fillUser, USER_MARK } from "../../components/user_text";
import { GameCard, GameRow } from "./game_card";
import { CallError } from "./shared";
import { handOffReferrer } from "./referrer";

export const ROUTE_DELAY_MS = 200;
export const TYPING_DELAY_MS = 150;
export const SEARCH_EVENT_DELAY_MS = 800;
const SEARCH_ID = "st-search";
const HINT_ID = "st-search-hint";
const RESULTS_LINE_ID = "st-results-line";
const VIEWS = ["grid", "list"] as const;
// Keys that only change what the next key types.
const NEUTRAL_KEYS: readonly string[] = ["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "Dead", "Process", "Compose"];

interface Results {
  key: string;
  /** The search text the answer is for. */
  q: string | undefined;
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

interface TypedText {
  set(value: string): void;
  /** A key meant for the field that reached another control: `text` typed at the caret, or null for a Backspace. */
  key(text: string | null): void;
}

interface TypedSearchFieldProps extends Omit<ComponentProps<typeof SearchField>, "value" | "onChange"> {
  handle: Ref<TypedText>;
  initial: string;
  onType: (value: string) => void;
}

// The text as typed is this field's own state, so that a key renders the field
// alone; the screen hears of each key through `onType`, which only restarts
// its timers, and sets the text through `handle` (Escape, clearing, a new route).
function TypedSearchField({ handle, initial, onType, ...rest }: TypedSearchFieldProps) {
  const [text, setText] = useState(initial);
  const caret = useRef<number | null>(null);
  const onTypeRef = useRef(onType);
  onTypeRef.current = onType;
  useImperativeHandle(handle, () => ({
    set: setText,
    key(typed) {
      const input = document.getElementById(rest.id ?? "");
      if (!(input instanceof HTMLInputElement)) return;
      // The field keeps its selection while another control has focus.
      const value = input.value;
      const end = input.selectionEnd ?? value.length;
      let start = Math.min(input.selectionStart ?? end, end);
      if (typed === null && start === end) start = Math.max(0, start - 1);
      const next = value.slice(0, start) + (typed ?? "") + value.slice(end);
      caret.current = start + (typed ?? "").length;
      input.focus();
      setText(next);
      onTypeRef.current(next);
    },
  }), [rest.id]);
  useLayoutEffect(() => {
    const at = caret.current;
    if (at === null) return;
    caret.current = null;
    const input = document.getElementById(rest.id ?? "");
    if (input instanceof HTMLInputElement) input.setSelectionRange(at, at);
  }, [text]);
  return (
    <SearchField
      {...rest}
      value={text}
      onChange={(e) => {
        const value = e.currentTarget.value;
        setText(value);
        onType(value);
      }}
    />
  );
}

type Timer = ReturnType<typeof setTimeout> | undefined;

export function Browse() {
  const host = useStoreHost();
  const b = useBundle();
  const routeQuery = host.route.name === "browse" ? host.route.query : {};
  const [state, setState] = useState<BrowseState>(() => initialState(routeQuery));
  const field = useRef<TypedText>(null);
  const textRef = useRef(state.q ?? "");
  const typingTimer = useRef<Timer>(undefined);
  const routeTimer = useRef<Timer>(undefined);
  const stateText = queryText(state);
  const routeText = queryText(normaliseBrowse(routeQuery));
  const routeTextRef = useRef(routeText);
  routeTextRef.current = routeText;
  const written = useRef(routeText);
  const stateRef = useRef(state);
  stateRef.current = state;

  // Edits made within the typing pause, applied in order when it ends.
  const held = useRef<((current: BrowseState) => BrowseState)[]>([]);
  const withTyped = (current: BrowseState, changes = held.current) =>
    changes.reduce((state, next) => next(state), withValue(current, "q", textRef.current));
  const applyTyped = (change?: (current: BrowseState) => BrowseState) => {
    const changes = change ? [...held.current, change] : held.current;
    held.current = [];
    // The route may be written before the screen has rendered the new state.
    stateRef.current = withTyped(stateRef.current, changes);
    setState((current) => withTyped(current, changes));
  };
  const stopTyping = () => {
    clearTimeout(typingTimer.current);
    typingTimer.current = undefined;
  };
  const waitForTyping = () => {
    stopTyping();
    typingTimer.current = setTimeout(() => {
      typingTimer.current = undefined;
      applyTyped();
    }, TYPING_DELAY_MS);
  };

  // Always paired with an edit of the state, which renders the screen.
  const setText = (value: string) => {
    textRef.current = value;
    stopTyping();
    field.current?.set(value);
  };

  // Every edit starts from the text as typed; within the typing pause it
  // waits for the pause to end.
  const edit = (change: (current: BrowseState) => BrowseState) => {
    if (typingTimer.current === undefined) {
      applyTyped(change);
    } else {
      held.current.push(change);
      waitForTyping();
      followRoute();
    }
  };
  // A pointer press on a button while typing is within its pause keeps the
  // focus in the field, where the keys still on their way belong.
  const keepTypingFocus = (event: MouseEvent) => {
    if (typingTimer.current !== undefined && event.target instanceof Element && event.target.closest("button")) event.preventDefault();
  };
  // A press that comes later still (the window's engine, under load, may hand
  // the page a click long after the first key and before the keys typed
  // after it) lets the control take focus. While the field was the last thing
  // typed into, keys that reach another control of the screen are the rest
  // of the typing: they go to the field, and the search takes the whole text.
  // Any other key (Tab, Enter, an arrow) ends that.
  const typingInField = useRef(false);
  const keysToField = (event: KeyboardEvent<HTMLDivElement>) => {
    const key = event.key;
    if (NEUTRAL_KEYS.includes(key)) return;
    const character = [...key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
    const redirect = character || key === "Backspace";
    if (event.target instanceof HTMLElement && event.target.id === SEARCH_ID) {
      if (!redirect) typingInField.current = false;
      return;
    }
    if (!redirect || !typingInField.current || isTyping(event.target)) {
      typingInField.current = false;
      return;
    }
    event.preventDefault();
    field.current?.key(character ? key : null);
  };

  // The route follows 200 ms after the last edit or key, replacing its entry.
  // What it is to hold is the state with the text as typed and the edits held
  // for it; null until a render of the screen has been looked at. Looked at after every render and
  // before the reset below, which leaves the state and the text at odds until
  // the screen renders again.
  const followed = useRef<string | null>(null);
  const followRoute = () => {
    const typed = queryText(withTyped(stateRef.current));
    if (typed === followed.current) return;
    followed.current = typed;
    clearTimeout(routeTimer.current);
    if (typed === routeTextRef.current) return;
    routeTimer.current = setTimeout(() => {
      written.current = typed;
      host.navigate({ name: "browse", query: withTyped(stateRef.current) as Record<string, string> }, { replace: true });
    }, ROUTE_DELAY_MS);
  };
  useEffect(followRoute);

  // A key: the typed text joins the state once typing pauses.
  const typed = (value: string) => {
    typingInField.current = true;
    textRef.current = value;
    if (held.current.length > 0 || queryText(withValue(stateRef.current, "q", value)) !== queryText(stateRef.current)) {
      waitForTyping();
    } else {
      stopTyping();
    }
    followRoute();
  };

  useEffect(() => () => {
    clearTimeout(typingTimer.current);
    clearTimeout(routeTimer.current);
    followed.current = null;
  }, []);

  // A route changed from outside (a link, back or forward) resets the state.
  useEffect(() => {
    if (routeText === written.current) return;
    written.current = routeText;
    const next = normaliseBrowse(routeQuery);
    held.current = [];
    typingInField.current = false;
    setState(next);
    setText(next.q ?? "");
  }, [routeText]);

  // Searches: one request per request query, the previous aborted.
  const request = useMemo(() => requestQuery(state), [stateText]);
  const requestText = queryText(request);
  const [results, setResults] = useState<Results | null>(null);
  const [error, setError] = useState<{ key: string; error: unknown } | null>(null);
  const [retries, setRetries] = useState(0);
  const [more, setMore] = useState<{ busy: boolean; error: unknown }>({ busy: false, error: null });
  // The "Show more" in flight extends the results of the request it was asked
  // under: a new request (or leaving the screen) aborts it, so its late answer
  // or failure changes nothing on the newer results.
  const moreRequest = useRef<AbortController | null>(null);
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
        // A long list takes a while to draw: keys typed meanwhile come first.
        startTransition(() =>
          setResults({ key: requestText, q: request.q, items: page.items, next: page.next_cursor, queryId: page.query_id, facets: page.facets }),
        );
        answered(page);
      },
      (failure: unknown) => {
        if (controller.signal.aborted || isAbortError(failure)) return;
        setError({ key: requestText, error: failure });
      },
    );
    return () => {
      controller.abort();
      moreRequest.current?.abort();
      moreRequest.current = null;
    };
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

  // The last answer stays on screen while a newer request runs; "Show more" and
  // the error belong to the request of the state.
  const shown = results;
  const current = results && results.key === requestText ? results : null;
  const currentError = error && error.key === requestText ? error.error : null;

  const loadMore = async () => {
    if (!current || !current.next || more.busy) return;
    const key = current.key;
    const controller = new AbortController();
    moreRequest.current = controller;
    setMore({ busy: true, error: null });
    try {
      const page = await host.api.store.games({ ...request, cursor: current.next }, controller.signal);
      if (controller.signal.aborted) return;
      setResults((r) => (r && r.key === key ? { ...r, items: [...r.items, ...page.items], next: page.next_cursor } : r));
      setMore({ busy: false, error: null });
    } catch (failure) {
      if (controller.signal.aborted || isAbortError(failure)) return;
      setMore({ busy: false, error: failure });
    } finally {
      if (moreRequest.current === controller) moreRequest.current = null;
    }
  };

  const clickResult = (game: GameSummary, position: number, queryId: string) => () => {
    emitSearch();
    host.emit("search.result_clicked", { query_id: queryId, position }, { game_id: game.id });
    handOffReferrer(game.slug, { referrer_type: "search" });
  };

  // Keyboard: "/" to the search field, arrows through the results. The
  // field shows focus by its border, so it is focused plainly: the ring that
  // moveFocus draws for the results would frame it a second time.
  const resultsRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "/" || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
      if (isTyping(event.target)) return;
      event.preventDefault();
      // Selected as on every other screen, so that what is typed next replaces
      // the search instead of running on from its end.
      const field = document.getElementById(SEARCH_ID);
      if (field instanceof HTMLInputElement) {
        field.focus();
        field.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onSearchKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowDown") {
      const first = resultLinks(resultsRef.current)[0];
      if (first) {
        event.preventDefault();
        moveFocus(first);
      }
    } else if (event.key === "Escape") {
      event.preventDefault();
      setText("");
      edit((current) => withValue(current, "q", undefined));
    }
  };
  const onResultsKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const links = resultLinks(resultsRef.current);
    const at = links.indexOf(document.activeElement as HTMLAnchorElement);
    if (at < 0) return;
    const back = event.key === "ArrowUp" || event.key === "ArrowLeft";
    if (!back && event.key !== "ArrowDown" && event.key !== "ArrowRight") return;
    event.preventDefault();
    if (back && at === 0) document.getElementById(SEARCH_ID)?.focus();
    else moveFocus(links[back ? at - 1 : at + 1]);
  };

  const f = b.labels.BROWSE;
  const t = b.t.store.browse;
  const genres = useMemo(() => {
    const facet = shown?.facets.genre ?? {};
    const names = new Set(Object.keys(facet));
    if (state.genre) names.add(state.genre);
    return [...names].sort((x, y) => x.localeCompare(y)).map((g) => ({
      value: g,
      label: facet[g] !== undefined ? `${g} (${b.fmt.number(facet[g]!)})` : g,
    }));
  }, [shown, state.genre, b]);
  const toolOptions = useMemo(() => {
    const list = tools.map((tool) => ({ value: tool.slug, label: tool.name }));
    if (state.tool && !list.some((o) => o.value === state.tool)) list.push({ value: state.tool, label: state.tool });
    return list;
  }, [tools, state.tool]);

  const chips = (key: "session" | "price" | "mode", values: readonly string[], label: (v: string) => string, title: string) => (
    <div className="st-chips st-chip-row" role="group" aria-label={title}>
      <span className="st-chips-label vx-small vx-muted" aria-hidden="true">{title}</span>
      <span className="st-chip-set">
        {values.map((v) => (
          <Chip key={v} pressed={state[key] === v} onClick={() => edit((current) => withValue(current, key, current[key] === v ? undefined : v))}>
            {label(v)}
          </Chip>
        ))}
      </span>
    </div>
  );

  const filtered = hasFilter(state);
  const anything = filtered || state.q !== undefined;
  const view = state.view === "list" ? "list" : "grid";
  const chooseView = (v: (typeof VIEWS)[number]) => {
    writePreference("browse.view", v);
    edit((current) => withValue(current, "view", v === "list" ? "list" : undefined));
  };
  // The button goes with what it cleared: focus moves on to the search field,
  // where a new search starts.
  const clearAll = () => {
    keepFocus(() => [document.getElementById(SEARCH_ID)]);
    setText("");
    edit((current) => clearedFilters(current));
  };

  const count = shown?.items.length ?? 0;
  const resultsLine = !shown ? b.t.store.loading : shown.q ? fillUser(t.resultsFor(count, USER_MARK), shown.q) : t.results(count);

  const retry = () => setRetries((r) => r + 1);
  // Drawn again only when an answer, the view or the paging changes: a key
  // typed in the search field leaves the results alone.
  const list = useMemo(() => {
    if (!shown && currentError) return <CallError error={currentError} retry={retry} />;
    if (!shown) return <CardSkeletons count={8} />;
    if (shown.items.length === 0)
      return (
        <EmptyState
          title={f.empty}
          action={
            <div className="st-empty-actions">
              {state.q && filtered && (
                <Button
                  variant="primary"
                  onClick={() => {
                    // The button goes once the wider search answers: focus moves to
                    // the results line, which tells what it found.
                    keepFocus(() => [document.getElementById(RESULTS_LINE_ID)]);
                    edit((current) => normaliseBrowse({ q: current.q, sort: current.sort ?? "", view: current.view ?? "" }));
                  }}
                >
                  {fillUser(b.t.ux.searchEverywhere(USER_MARK), state.q)}
                </Button>
              )}
              {anything && <Button onClick={clearAll}>{f.clear}</Button>}
            </div>
          }
        />
      );
    return (
      <>
        {view === "grid" ? (
          <Grid className="st-results-grid">
            {shown.items.map((game, i) => (
              <li key={game.id}>
                <GameCard game={game} flat before={clickResult(game, i, shown.queryId)} />
              </li>
            ))}
          </Grid>
        ) : (
          <div className="st-results-list vx-enter-list">
            {shown.items.map((game, i) => <GameRow key={game.id} game={game} before={clickResult(game, i, shown.queryId)} />)}
          </div>
        )}
        {currentError !== null && <CallError error={currentError} retry={retry} />}
        {more.error !== null && <CallError error={more.error} retry={() => void loadMore()} />}
        {current?.next && (
          <div className="st-more">
            <Button busy={more.busy} onClick={() => void loadMore()}>{t.loadMore}</Button>
          </div>
        )}
      </>
    );
  }, [shown, current, currentError, more, view, b, stateText]);

  return (
    <div className="st-page st-browse" data-screen="browse" onKeyDownCapture={keysToField}>
      <h1 className="vx-title">{t.heading}</h1>
      <div className="st-searchbar" onKeyDown={onSearchKey}>
        <TypedSearchField
          handle={field}
          initial={textRef.current}
          onType={typed}
          id={SEARCH_ID}
          label={b.labels.NAV.search}
          landmark={t.heading}
          aria-keyshortcuts="/"
          aria-describedby={HINT_ID}
        />
        <p id={HINT_ID} className="vx-visually-hidden">{t.keyboardHint}</p>
      </div>
      <div className="st-filters" aria-label={t.filters} role="group" onMouseDown={keepTypingFocus}>
        <div className="st-selects">
          <Field id="st-genre" label={f.filters.genre}>
            <Select value={state.genre ?? ""} onChange={(e) => { const v = e.currentTarget.value; edit((current) => withValue(current, "genre", v)); }}>
              <option value="">{t.any}</option>
              {genres.map((g) => <option key={g.value} value={g.value}>{g.label}</option>)}
            </Select>
          </Field>
          <Field id="st-tool" label={f.filters.tool}>
            <Select value={state.tool ?? ""} onChange={(e) => { const v = e.currentTarget.value; edit((current) => withValue(current, "tool", v)); }}>
              <option value="">{t.any}</option>
              {toolOptions.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
            </Select>
          </Field>
          <Field id="st-sort" label={t.sort}>
            <Select value={state.sort ?? "new"} onChange={(e) => { const v = e.currentTarget.value; edit((current) => withValue(current, "sort", v)); }}>
              <option value="new">{t.sorts.new}</option>
              <option value="title">{t.sorts.title}</option>
              <option value="price">{t.sorts.price}</option>
            </Select>
          </Field>
        </div>
        <div className="st-chip-rows">
        {chips("session", SESSION_BUCKETS, (v) => f.sessionBuckets[v as keyof typeof f.sessionBuckets], f.filters.session)}
        {chips("price", PRICE_BUCKETS, (v) => f.priceBuckets[v as keyof typeof f.priceBuckets], f.filters.price)}
        {chips("mode", PLAY_MODES, (v) => f.modes[v as keyof typeof f.modes], f.filters.mode)}
        </div>
      </div>
      <div className="st-results-head">
        <p id={RESULTS_LINE_ID} className="st-results-line" role="status" aria-live="polite" tabIndex={-1}>{resultsLine}</p>
        <div className="st-results-tools" onMouseDown={keepTypingFocus}>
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
