// The game list: search by title, a status filter, the figures of every game.
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import {
  CellBar, DataTable, LoadMore, numberColumn, type Page, SearchForm, Select, usePagedList,
} from "../../../components";
import { useBundle } from "../../../i18n/context";
import type { AdminGameRow } from "../../../schemas/admin";
import { GAME_STATUSES } from "../../../schemas/values";
import { AdminFrame, BothNotes, consoleErrorText, durationText, LoadFrame, numberText } from "../shared";

type GameStatus = (typeof GAME_STATUSES)[number];
export interface GameFilters {
  status?: string;
  q?: string;
}

export function GameList({ query }: { query: GameFilters }) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const filters = { ...(query.status ? { status: query.status as GameStatus } : {}), ...(query.q ? { q: query.q } : {}) };
  const first = useSharedResource(() => host.api.admin.games(filters), [host.api, query.status, query.q]);
  const go = (next: GameFilters) =>
    host.navigate({ name: "admin.games", query: { ...(next.status ? { status: next.status } : {}), ...(next.q ? { q: next.q } : {}) } });
  return (
    <AdminFrame title={a.nav.games}>
      <SearchForm
        id="adm-games-q"
        label={a.games.searchLabel}
        q={query.q}
        submit={(q) => go({ status: query.status, q })}
        extra={
          <div className="adm-search-extra">
            <label htmlFor="adm-games-status" className="vx-field-label">{a.status}</label>
            <Select id="adm-games-status" value={query.status ?? ""} onChange={(e) => go({ status: e.currentTarget.value || undefined, q: query.q })}>
              <option value="">{a.allStatuses}</option>
              {GAME_STATUSES.map((s) => (
                <option key={s} value={s}>{b.labels.gameStatusLabel(s)}</option>
              ))}
            </Select>
          </div>
        }
      />
      <LoadFrame resource={first}>
        {(page) => <GameRows first={page} next={(cursor) => host.api.admin.games({ cursor, ...filters })} />}
      </LoadFrame>
    </AdminFrame>
  );
}

function GameRows({ first, next }: { first: Page<AdminGameRow>; next: (cursor: string) => Promise<Page<AdminGameRow>> }) {
  const b = useBundle();
  const a = b.t.admin;
  const g = a.games;
  const list = usePagedList(first, next, (error) => consoleErrorText(error, b));
  const max = Math.max(0, ...list.items.map((row) => row.usage_30d.players));
  return (
    <>
      <DataTable
        label={a.nav.games}
        name="games"
        columns={[
          g.game,
          g.studio,
          a.status,
          numberColumn(g.number),
          numberColumn(g.installs),
          numberColumn(g.pending),
          numberColumn(g.players30),
          numberColumn(g.playtime30),
          numberColumn(g.paid),
        ]}
        rows={list.items.map((row) => (
          <tr key={row.id}>
            <td><RouteLink route={{ name: "admin.game", id: row.id }}>{row.title}</RouteLink></td>
            <td><RouteLink route={{ name: "admin.studio", id: row.studio.id }}>{row.studio.name}</RouteLink></td>
            <td>{b.labels.gameStatusLabel(row.status)}</td>
            <td className="is-num">{numberText(b, row.velmarix_no)}</td>
            <td className="is-num">{`${b.fmt.number(row.installs.installed)} / ${b.fmt.number(row.installs.active)}`}</td>
            <td className="is-num">{b.fmt.number(row.pending_updates)}</td>
            <td className="is-num"><CellBar value={row.usage_30d.players} max={max} /></td>
            <td className="is-num">{durationText(b, row.usage_30d.playtime_seconds)}</td>
            <td className="is-num">{b.fmt.number(row.paid_purchases)}</td>
          </tr>
        ))}
      />
      <LoadMore list={list} />
      <BothNotes />
    </>
  );
}
