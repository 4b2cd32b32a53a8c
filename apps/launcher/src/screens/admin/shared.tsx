// Pieces every administration page shares: the frame with its section tabs,
// the loading frame of a page's record, the console error text, web addresses
// of the service's site, counts drawn as bars, marks, notes, the search form
// and "Load more" paging.
import { isValidElement, useState, type CSSProperties, type FormEvent, type MouseEvent, type ReactElement, type ReactNode } from "react";
import { ApiError, ApiNetworkError } from "../../api/errors";
import { serviceWebAddress } from "../../api/web_address";
import { useConsoleHost } from "../../app/hosts";
import { routePath, type Route } from "../../app/routes";
import { Button, buttonClass, EmptyState, LoadingPlaceholder, Notice, TableWrap, TextInput } from "../../components";
import type { Bundle } from "../../i18n/bundle";
import { useBundle } from "../../i18n/context";
import { intlLocale, type Locale } from "../../i18n/locales";
import { GAME_STATUSES } from "../../schemas/values";

export type Section = "overview" | "games" | "players" | "studios" | "publishRequests" | "proRequests";

const SECTIONS: ReadonlyArray<[Section, Route]> = [
  ["overview", { name: "admin.overview" }],
  ["games", { name: "admin.games", query: {} }],
  ["players", { name: "admin.players", query: {} }],
  ["studios", { name: "admin.studios", query: {} }],
  ["publishRequests", { name: "admin.publish_requests", query: {} }],
  ["proRequests", { name: "admin.pro_requests", query: {} }],
];

export function sectionOf(route: Route): Section {
  switch (route.name) {
    case "admin.games":
    case "admin.game":
      return "games";
    case "admin.players":
    case "admin.player":
      return "players";
    case "admin.studios":
    case "admin.studio":
      return "studios";
    case "admin.publish_requests":
      return "publishRequests";
    case "admin.pro_requests":
      return "proRequests";
    default:
      return "overview";
  }
}

/** An in-page link: the route's address, and a plain left click navigates without leaving the page. */
export function RouteAnchor({ route, className, current, label, title, children }: {
  route: Route; className?: string; current?: boolean; label?: string; title?: string; children?: ReactNode;
}) {
  const host = useConsoleHost();
  const go = (event: MouseEvent<HTMLAnchorElement>) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    host.navigate(route);
  };
  return (
    <a href={host.href(route)} onClick={go} className={className} aria-current={current ? "page" : undefined} aria-label={label} title={title}>
      {children}
    </a>
  );
}

/** A small button-looking link among page actions and filters; the current one is primary. */
export function ChoiceLink({ route, current, children }: { route: Route; current: boolean; children: ReactNode }) {
  return (
    <RouteAnchor route={route} current={current} className={buttonClass(current ? "primary" : "quiet", "sm")}>
      {children}
    </RouteAnchor>
  );
}

export function AdminFrame({ title, actions, sub, children }: { title: ReactNode; actions?: ReactNode; sub?: ReactNode; children?: ReactNode }) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const current = sectionOf(host.route);
  return (
    <div className="cl-page adm-page" data-screen={host.route.name}>
      <p className="adm-kicker vx-muted vx-small">{a.title}</p>
      <nav className="adm-tabs" aria-label={a.navLabel}>
        {SECTIONS.map(([section, route]) => (
          <RouteAnchor key={section} route={route} current={section === current} className={section === current ? "adm-tab is-current" : "adm-tab"}>
            {a.nav[section]}
          </RouteAnchor>
        ))}
      </nav>
      <div className="adm-head">
        <h1 className="vx-title adm-title">{title}</h1>
        {actions && <div className="adm-actions">{actions}</div>}
      </div>
      {sub && <p className="adm-sub vx-muted">{sub}</p>}
      {children}
    </div>
  );
}

// ---- failures

/** The sentence shown for a failure: the catalogue's text for the service's code, never its own message. */
export function consoleErrorText(error: unknown, b: Bundle): string {
  if (error instanceof ApiNetworkError) return b.labels.ERRORS.unreachable;
  if (error instanceof ApiError && Object.hasOwn(b.labels.ERROR_CODE_MESSAGES, error.code)) {
    return b.labels.ERROR_CODE_MESSAGES[error.code]!;
  }
  return b.t.store.genericError;
}

export function isCode(error: unknown, code: string): boolean {
  return error instanceof ApiError && error.code === code;
}

/** The address of a page of the service's web site, or null when none may be opened. */
export function useWebPage(path: string): string | null {
  const host = useConsoleHost();
  return serviceWebAddress(host, path);
}

export function ContinueOnWebsite({ path }: { path: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const address = useWebPage(path);
  if (address === null) return <Notice>{b.t.admin.continueOnWebsite}</Notice>;
  return (
    <Notice>
      <Button variant="primary" size="sm" onClick={() => host.openExternal(address)}>{b.t.admin.continueOnWebsite}</Button>
    </Notice>
  );
}

export interface Loaded<T> {
  data: T | undefined;
  error: unknown;
  reload(): void;
}

/** What a page shows of its record: the page once there is data, else its loading or failure state. */
export function LoadFrame<T>({ resource, children }: { resource: Loaded<T>; children: (data: T) => ReactNode }) {
  const host = useConsoleHost();
  const b = useBundle();
  if (resource.data !== undefined) return <>{children(resource.data)}</>;
  const error = resource.error;
  if (error === undefined) {
    return (
      <div className="adm-loading" aria-busy="true">
        <LoadingPlaceholder width="40%" height={32} />
        <LoadingPlaceholder width="100%" height={180} />
      </div>
    );
  }
  if (isCode(error, "browser_required")) return <ContinueOnWebsite path={routePath(host.route)} />;
  if (error instanceof ApiError && error.status === 404) return <EmptyState title={b.t.site.notFoundTitle} />;
  if (error instanceof ApiError && error.status === 401) return <EmptyState title={b.t.admin.signIn} />;
  return <RetryNotice message={consoleErrorText(error, b)} retry={resource.reload} />;
}

export function RetryNotice({ message, retry }: { message: string; retry: () => void }) {
  const b = useBundle();
  return (
    <Notice tone="error" action={<Button size="sm" onClick={retry}>{b.t.site.errorAction}</Button>}>
      {message}
    </Notice>
  );
}

// ---- figures

/** A playtime of 0 is the number 0; anything else a duration. */
export function durationText(b: Bundle, seconds: number): string {
  return seconds === 0 ? b.fmt.number(0) : b.fmt.duration(seconds);
}

/** "No. 007", or "—" for a game without a number. */
export function numberText(b: Bundle, no: number | null): string {
  return no === null ? b.t.format.dash : `No. ${b.fmt.padNo(no)}`;
}

export function statusSummary(b: Bundle, counts: Partial<Record<(typeof GAME_STATUSES)[number], number>>): string {
  const parts = GAME_STATUSES.filter((s) => (counts[s] ?? 0) > 0).map(
    (s) => `${b.labels.gameStatusLabel(s)} ${b.fmt.number(counts[s]!)}`,
  );
  return parts.length > 0 ? parts.join(" · ") : b.t.format.dash;
}

export interface BarItem {
  key: string;
  label: string;
  value: number;
  text?: string;
}

/** Labelled values as horizontal bars on the scale of the largest (at least 1), with shares when asked. */
export function Bars({ items, shares, label }: { items: readonly BarItem[]; shares?: boolean; label?: string }) {
  const b = useBundle();
  if (items.length === 0) return <p className="adm-empty vx-muted">{b.t.admin.empty}</p>;
  const scale = Math.max(1, ...items.map((i) => i.value));
  const sum = items.reduce((total, i) => total + i.value, 0);
  return (
    <ul className="adm-bars" aria-label={label}>
      {items.map((item, index) => (
        <li key={item.key} className="adm-bar" style={{ "--i": Math.min(index, 10) } as CSSProperties}>
          <span className="adm-bar-label" title={item.label}>{item.label}</span>
          <span className="adm-bar-track" aria-hidden="true">
            <span className="adm-bar-fill" style={{ width: `${(item.value / scale) * 100}%` }} />
          </span>
          <span className="adm-bar-value vx-numeric">
            {item.text ?? b.fmt.number(item.value)}
            {shares && sum > 0 && <span className="adm-bar-share vx-muted"> {b.fmt.percent(item.value / sum)}</span>}
          </span>
        </li>
      ))}
    </ul>
  );
}

/** A number with a small bar beside it, scaled to the largest loaded value. */
export function CellBar({ value, max }: { value: number; max: number }) {
  const b = useBundle();
  const scale = Math.max(1, max);
  return (
    <span className="adm-cell-bar">
      <span className="adm-cell-track" aria-hidden="true">
        <span className="adm-bar-fill" style={{ width: `${(value / scale) * 100}%` }} />
      </span>
      <span className="vx-numeric">{b.fmt.number(value)}</span>
    </span>
  );
}

// ---- marks and notes

/** A small tag that may sit inside a line of text. */
export function Mark({ title, children }: { title?: string; children: ReactNode }) {
  return <span className="vx-tag adm-mark" title={title}>{children}</span>;
}

export function TestAccountMark() {
  const b = useBundle();
  return <Mark>{b.t.admin.testAccount}</Mark>;
}

export function ProviderMark({ provider }: { provider: string }) {
  const b = useBundle();
  if (provider === "simulated") return <Mark>{b.t.admin.testMode}</Mark>;
  return <>Stripe</>;
}

export function NotShared() {
  const b = useBundle();
  return <span className="vx-muted" title={b.t.admin.notSharedHint}>{b.t.admin.notShared}</span>;
}

export function EstimateMark() {
  const b = useBundle();
  return <Mark title={b.t.admin.playingNow.estimateHint}>{b.t.admin.playingNow.estimate}</Mark>;
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="adm-note vx-muted vx-small">{children}</p>;
}

export function BothNotes() {
  const b = useBundle();
  return <Note>{`${b.t.admin.reportedByClient} ${b.t.admin.consentedOnly}`}</Note>;
}

export function Block({ title, note, className, children }: { title: ReactNode; note?: ReactNode; className?: string; children?: ReactNode }) {
  return (
    <section className={className ? `adm-block ${className}` : "adm-block"}>
      <h2 className="vx-heading adm-block-title">{title}</h2>
      {note && <Note>{note}</Note>}
      {children}
    </section>
  );
}

/**
 * A column's heading: its text; a heading of numbers, aligned with them; one
 * over a column of buttons, read out but not shown; or a heading cell of its
 * own (one that sorts, say).
 */
export type Column = string | { label: string; numbers?: true; unseen?: true } | ReactElement;

export const numberColumn = (label: string): Column => ({ label, numbers: true });
export const buttonColumn = (label: string): Column => ({ label, unseen: true });

function ColumnHead({ column }: { column: Column }) {
  if (isValidElement(column)) return column;
  const { label, numbers, unseen } = typeof column === "string" ? { label: column } : column;
  return (
    <th scope="col" className={numbers ? "is-num" : undefined}>
      {unseen ? <span className="vx-visually-hidden">{label}</span> : label}
    </th>
  );
}

/** A table under its column headings, or "Nothing to show." when it has no row. */
export function AdminTable({ label, columns, rows, name }: { label: string; columns: readonly Column[]; rows: ReactNode[]; name?: string }) {
  const b = useBundle();
  if (rows.length === 0) return <p className="adm-empty vx-muted">{b.t.admin.empty}</p>;
  return (
    <TableWrap label={label}>
      <table className="adm-table" data-table={name}>
        <thead>
          <tr>
            {columns.map((column, index) => (
              // The columns of a table are fixed, so their places are their keys.
              <ColumnHead key={index} column={column} />
            ))}
          </tr>
        </thead>
        <tbody>{rows}</tbody>
      </table>
    </TableWrap>
  );
}

// ---- search and paging

export function SearchForm({ id, label, q, submit, extra }: {
  id: string; label: string; q: string | undefined; submit: (q: string | undefined) => void; extra?: ReactNode;
}) {
  const b = useBundle();
  const [text, setText] = useState(q ?? "");
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = text.trim();
    submit(trimmed === "" ? undefined : trimmed);
  };
  return (
    <form className="adm-search" role="search" aria-label={label} onSubmit={onSubmit}>
      <div className="adm-search-field">
        <label htmlFor={id} className="vx-field-label">{label}</label>
        <TextInput id={id} type="search" value={text} maxLength={120} onChange={(e) => setText(e.currentTarget.value)} />
      </div>
      {extra}
      <Button type="submit">{b.t.admin.search}</Button>
    </form>
  );
}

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

/** The list of a page: its first page, then every page "Load more" appends. */
export function usePagedList<T>(first: Page<T>, next: (cursor: string) => Promise<Page<T>>): PagedList<T> {
  const b = useBundle();
  const fresh = () => ({ source: first, items: first.items, cursor: first.next_cursor, busy: false, error: null as string | null });
  const [state, setState] = useState(fresh);
  // A first page loaded again replaces the list, paging included.
  if (state.source !== first) setState(fresh());
  const more = () => {
    const cursor = state.cursor;
    if (cursor === null || state.busy) return;
    setState((s) => ({ ...s, busy: true, error: null }));
    next(cursor).then(
      (page) => setState((s) => ({ ...s, items: [...s.items, ...page.items], cursor: page.next_cursor, busy: false, error: null })),
      (error: unknown) => setState((s) => ({ ...s, busy: false, error: consoleErrorText(error, b) })),
    );
  };
  const replace = (update: (items: T[]) => T[]) => setState((s) => ({ ...s, items: update(s.items) }));
  return { items: state.items, cursor: state.cursor, busy: state.busy, error: state.error, more, replace };
}

export function LoadMore({ list }: { list: Pick<PagedList<unknown>, "cursor" | "busy" | "error" | "more"> }) {
  const b = useBundle();
  if (list.cursor === null && list.error === null) return null;
  return (
    <div className="adm-more">
      {list.cursor !== null && <Button busy={list.busy} onClick={list.more}>{b.t.admin.loadMore}</Button>}
      {list.error && <Notice tone="error">{list.error}</Notice>}
    </div>
  );
}

/** Opens a service address from a table: a new tab without referrer on a web host, the system browser here. */
export function WebLink({ address, nofollow, children }: { address: string | null; nofollow?: boolean; children: ReactNode }) {
  const host = useConsoleHost();
  if (address === null) return <>{children}</>;
  return (
    <a
      href={address}
      target="_blank"
      rel={nofollow ? "noopener noreferrer nofollow" : "noopener noreferrer"}
      onClick={(event) => {
        event.preventDefault();
        host.openExternal(address);
      }}
    >
      {children}
    </a>
  );
}

const clockFormats = new Map<string, Intl.DateTimeFormat>();

/** Hours, minutes and seconds, two digits each, in the locale's form. */
export function timeOfDay(locale: string, time: string): string {
  const ms = Date.parse(time);
  if (!Number.isFinite(ms)) return time;
  let format = clockFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(intlLocale(locale as Locale), { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    clockFormats.set(locale, format);
  }
  return format.format(ms);
}
