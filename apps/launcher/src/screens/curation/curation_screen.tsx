// The curation area: the queue of submitted games, the decision log and the
// file of one game. The service holds every rule; these pages read, check the
// form and ask before anything final is sent.
import { useState, type ReactNode } from "react";
import { ApiError } from "../../api/errors";
import { describeError } from "../../api/describe_error";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import type { Route } from "../../navigation/routes";
import { Badge, Button, EmptyState, ErrorNotice, LoadingRows, Notice, openableAddress, TableWrap } from "../../components";
import { useBundle } from "../../i18n/context";
import type { Decision } from "../../schemas/curation";
import { FilePage } from "./file_page";
import { DecisionTable } from "./shared";
import "./curation.css";
import { isolated, UserText } from "../../components/user_text";

const TEAM_ROLES = ["curator", "moderator", "admin"];

export function isTeamMember(roles: readonly string[]): boolean {
  return roles.some((role) => TEAM_ROLES.includes(role));
}

export function TeamOnly() {
  const b = useBundle();
  return <EmptyState title={b.t.curation.teamOnly} text={b.t.curation.teamOnlyHint} />;
}

export function CurationScreen() {
  const host = useConsoleHost();
  const b = useBundle();
  const route = host.route;
  let body: ReactNode;
  if (host.user === undefined) body = <LoadingRows />;
  else if (host.user === null)
    body = <EmptyState title={b.t.curation.signIn} action={<Button variant="primary" onClick={host.signIn}>{b.labels.NAV.signIn}</Button>} />;
  else if (!isTeamMember(host.user.roles)) body = <TeamOnly />;
  else if (route.name === "curation.file") return <div className="cl-page cu-page" data-screen={route.name}><FilePage id={route.id} /></div>;
  else if (route.name === "curation.decisions") body = <DecisionLog />;
  else body = <Queue />;
  const team = host.user ? isTeamMember(host.user.roles) : false;
  return (
    <div className="cl-page cu-page" data-screen={route.name}>
      <CurationHeader current={route.name} team={team} />
      {body}
    </div>
  );
}

function CurationHeader({ current, team }: { current: Route["name"]; team: boolean }) {
  const host = useConsoleHost();
  const b = useBundle();
  const events = openableAddress(new URL("/events", safeBase(host.webUrl)).href, host.env.env === "local");
  const tab = (name: "curation.queue" | "curation.decisions", label: string) => (
    <RouteLink route={{ name }} className={current === name ? "cu-tab is-current" : "cu-tab"} current={current === name}>
      {label}
    </RouteLink>
  );
  return (
    <header className="cu-head">
      <h1 className="vx-title">{b.labels.NAV.curation}</h1>
      {team && (
        <div className="cu-head-row">
          <nav className="cu-tabs" aria-label={b.t.curation.nav}>
            {tab("curation.queue", b.labels.CURATION.queue)}
            {tab("curation.decisions", b.labels.CURATION.decisionLog)}
          </nav>
          {events && host.webUrl && (
            <Button size="sm" onClick={() => host.openExternal(events)}>{b.t.curation.events}</Button>
          )}
        </div>
      )}
    </header>
  );
}

// A web address that does not parse gives no Events button rather than a broken page.
function safeBase(address: string): string {
  try {
    return new URL(address).href;
  } catch {
    return "invalid:";
  }
}

/** 401, 403 and 404 on the queue and the log mean the account is not on the team. */
function isRefusal(error: unknown): boolean {
  return error instanceof ApiError && [401, 403, 404].includes(error.status);
}

function Queue() {
  const host = useConsoleHost();
  const b = useBundle();
  const c = b.t.curation.queue;
  const queue = useResource(() => host.api.curation.queue(), [host.api]);
  if (!queue.data) {
    if (queue.error !== undefined)
      return isRefusal(queue.error) ? <TeamOnly /> : <ErrorNotice message={describeError(queue.error, b)} retry={queue.reload} />;
    return <LoadingRows />;
  }
  if (queue.data.items.length === 0) return <EmptyState title={b.labels.CURATION.empty} text={c.emptyHint} />;
  return (
    <TableWrap label={b.labels.CURATION.queue}>
      <table className="cu-table" data-table="queue">
        <thead>
          <tr>
            <th scope="col">{c.game}</th>
            <th scope="col">{c.studio}</th>
            <th scope="col">{c.genre}</th>
            <th scope="col">{c.status}</th>
            <th scope="col">{c.waiting}</th>
            <th scope="col">{c.submitted}</th>
          </tr>
        </thead>
        <tbody>
          {queue.data.items.map((item) => (
            <tr key={item.game.id}>
              <td>
                <RouteLink route={{ name: "curation.file", id: item.game.id }} aria-label={c.open(isolated(item.game.title))}>
                  <UserText>{item.game.title}</UserText>
                </RouteLink>
              </td>
              <td><UserText>{item.game.studio.name}</UserText></td>
              <td><UserText>{item.game.genre}</UserText></td>
              <td>
                <Badge tone={item.status === "in_review" ? "demo" : "neutral"}>
                  {b.labels.gameStatusLabel(item.status)}
                </Badge>
              </td>
              <td className="cu-nowrap">{b.labels.CURATION.waiting(item.waiting_days)}</td>
              <td className="cu-nowrap">{b.fmt.dateTime(item.submitted_at)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </TableWrap>
  );
}

function DecisionLog() {
  const host = useConsoleHost();
  const b = useBundle();
  const l = b.t.curation.log;
  const first = useResource(() => host.api.curation.decisions(), [host.api]);
  const [more, setMore] = useState<{ items: Decision[]; cursor: string | null | undefined; busy: boolean; error: string | null }>({
    items: [], cursor: undefined, busy: false, error: null,
  });
  if (!first.data) {
    if (first.error !== undefined)
      return isRefusal(first.error) ? <TeamOnly /> : <ErrorNotice message={describeError(first.error, b)} retry={first.reload} />;
    return <LoadingRows />;
  }
  const items = [...first.data.items, ...more.items];
  const cursor = more.cursor === undefined ? first.data.next_cursor : more.cursor;
  if (items.length === 0) return <EmptyState title={l.empty} text={l.emptyHint} />;
  const showMore = async () => {
    if (!cursor) return;
    setMore((m) => ({ ...m, busy: true, error: null }));
    try {
      const page = await host.api.curation.decisions({ cursor });
      setMore((m) => ({ items: [...m.items, ...page.items], cursor: page.next_cursor, busy: false, error: null }));
    } catch (error) {
      setMore((m) => ({ ...m, busy: false, error: describeError(error, b) }));
    }
  };
  return (
    <>
      <DecisionTable label={b.labels.CURATION.decisionLog} items={items} withGame />
      {more.error && <Notice tone="error">{more.error}</Notice>}
      {cursor && (
        <div className="cu-more">
          <Button busy={more.busy} onClick={showMore}>{l.more}</Button>
        </div>
      )}
    </>
  );
}
