// The account list: search by name or e-mail, sortable columns, usage only
// where the account shares it.
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import { DataTable, LoadMore, type Page, RelativeTime, SearchForm, usePagedList } from "../../../components";
import { useBundle } from "../../../i18n/context";
import type { PlayerRow } from "../../../schemas/admin";
import { PLAYER_SORTS } from "../../../schemas/values";
import { AdminFrame, consoleErrorText, durationText, LoadFrame, Note, NotShared, TestAccountMark } from "../shared";

export type PlayerSort = (typeof PLAYER_SORTS)[number];
export type Order = "asc" | "desc";
export interface PlayerFilters {
  sort?: string;
  order?: string;
  q?: string;
}

/** The sort the list asks for: the route's, else newest sign-ups first. */
export function currentSort(query: PlayerFilters): { sort: PlayerSort; order: Order } {
  return { sort: (query.sort as PlayerSort | undefined) ?? "signed_up", order: (query.order as Order | undefined) ?? "desc" };
}

/** The order a header's link sets: descending first, ascending on a second press. */
export function nextOrder(query: PlayerFilters, column: PlayerSort): Order {
  const { sort, order } = currentSort(query);
  return sort === column && order === "desc" ? "asc" : "desc";
}

export function PlayerList({ query }: { query: PlayerFilters }) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const { sort, order } = currentSort(query);
  const filters = { sort, order, ...(query.q ? { q: query.q } : {}) };
  const first = useSharedResource(() => host.api.admin.players(filters), [host.api, sort, order, query.q]);
  return (
    <AdminFrame title={a.nav.players}>
      <SearchForm
        id="adm-players-q"
        label={a.players.searchLabel}
        q={query.q}
        submit={(q) =>
          host.navigate({
            name: "admin.players",
            query: { ...(query.sort ? { sort: query.sort } : {}), ...(query.order ? { order: query.order } : {}), ...(q ? { q } : {}) },
          })
        }
      />
      <LoadFrame resource={first}>
        {(page) => <PlayerRows query={query} first={page} next={(cursor) => host.api.admin.players({ cursor, ...filters })} />}
      </LoadFrame>
    </AdminFrame>
  );
}

function SortHeader({ query, column, label, numeric }: { query: PlayerFilters; column: PlayerSort; label: string; numeric?: boolean }) {
  const b = useBundle();
  const p = b.t.admin.players;
  const { sort, order } = currentSort(query);
  const current = sort === column;
  const route = {
    name: "admin.players" as const,
    query: { sort: column, order: nextOrder(query, column), ...(query.q ? { q: query.q } : {}) },
  };
  return (
    <th scope="col" className={numeric ? "is-num" : undefined} aria-sort={current ? (order === "asc" ? "ascending" : "descending") : "none"}>
      {/* The arrow is for the eye: a name taken from the link's text would read it out. */}
      <RouteLink route={route} aria-label={current ? `${label}, ${order === "asc" ? p.sortedAsc : p.sortedDesc}` : undefined}>
        {label}
        {current && <span aria-hidden="true">{order === "asc" ? " ↑" : " ↓"}</span>}
      </RouteLink>
    </th>
  );
}

function PlayerRows({ query, first, next }: { query: PlayerFilters; first: Page<PlayerRow>; next: (cursor: string) => Promise<Page<PlayerRow>> }) {
  const b = useBundle();
  const a = b.t.admin;
  const p = a.players;
  const list = usePagedList(first, next, (error) => consoleErrorText(error, b));
  return (
    <>
      <DataTable
        label={a.nav.players}
        name="players"
        columns={[
          p.name,
          p.roles,
          <SortHeader query={query} column="signed_up" label={p.signedUp} />,
          <SortHeader query={query} column="last_active" label={p.lastActive} />,
          <SortHeader query={query} column="owned" label={p.owned} numeric />,
          <SortHeader query={query} column="played" label={p.played} numeric />,
          <SortHeader query={query} column="playtime" label={p.playtime} numeric />,
          p.client,
        ]}
        rows={list.items.map((row) => (
          <tr key={row.id}>
            <td>
              <RouteLink route={{ name: "admin.player", id: row.id }}>{row.display_name ?? p.unnamed}</RouteLink>
              {row.seed && <TestAccountMark />}
            </td>
            <td>{row.roles.map((r) => a.roles[r]).join(", ")}</td>
            <td className="adm-nowrap">{b.fmt.date(row.signed_up_at)}</td>
            <td>{row.last_active_at ? <RelativeTime time={row.last_active_at} /> : a.never}</td>
            <td className="is-num">{b.fmt.number(row.owned_games)}</td>
            <td className="is-num">{row.usage ? b.fmt.number(row.usage.games_played) : <NotShared />}</td>
            <td className="is-num">{row.usage ? durationText(b, row.usage.playtime_seconds) : <NotShared />}</td>
            <td className="adm-mono">{row.client_version ?? b.t.format.dash}</td>
          </tr>
        ))}
      />
      <LoadMore list={list} />
      <Note>{`${a.consentedOnly} ${a.notSharedHint}`}</Note>
    </>
  );
}
