// Pieces every administration page shares: the frame with its section tabs,
// the loading frame of a page's record, the console error text, web addresses
// of the service's site, figures, marks and notes. Tables, bars, the search
// form and "Load more" paging are the kit's.
import type { ReactNode } from "react";
import { ApiError, ApiNetworkError } from "../../api/errors";
import { serviceCodeText } from "../../api/describe_error";
import { serviceWebAddress } from "../../api/web_address";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { routePath, type Route } from "../../navigation/routes";
import { Button, buttonClass, EmptyState, LoadingPlaceholder, Notice } from "../../components";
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

/** A small button-looking link among page actions and filters; the current one is primary. */
export function ChoiceLink({ route, current, children }: { route: Route; current: boolean; children: ReactNode }) {
  return (
    <RouteLink route={route} current={current} className={buttonClass(current ? "primary" : "quiet", "sm")}>
      {children}
    </RouteLink>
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
          <RouteLink key={section} route={route} current={section === current} className={section === current ? "adm-tab is-current" : "adm-tab"}>
            {a.nav[section]}
          </RouteLink>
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
  return (error instanceof ApiError ? serviceCodeText(error, b) : undefined) ?? b.t.store.genericError;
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
