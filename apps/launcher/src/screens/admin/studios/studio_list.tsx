// The studio list: search by name, identity, members, games and followers.
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import { useBundle } from "../../../i18n/context";
import type { AdminStudioRow } from "../../../schemas/admin";
import { DataTable, LoadMore, numberColumn, type Page, SearchForm, usePagedList } from "../../../components";
import { AdminFrame, consoleErrorText, LoadFrame, statusSummary } from "../shared";

export function StudioList({ query }: { query: { q?: string } }) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const filters = query.q ? { q: query.q } : {};
  const first = useSharedResource(() => host.api.admin.studios(filters), [host.api, query.q]);
  return (
    <AdminFrame title={a.nav.studios}>
      <SearchForm
        id="adm-studios-q"
        label={a.studios.searchLabel}
        q={query.q}
        submit={(q) => host.navigate({ name: "admin.studios", query: q ? { q } : {} })}
      />
      <LoadFrame resource={first}>
        {(page) => <StudioRows first={page} next={(cursor) => host.api.admin.studios({ cursor, ...filters })} />}
      </LoadFrame>
    </AdminFrame>
  );
}

function StudioRows({ first, next }: { first: Page<AdminStudioRow>; next: (cursor: string) => Promise<Page<AdminStudioRow>> }) {
  const b = useBundle();
  const s = b.t.admin.studios;
  const list = usePagedList(first, next, (error) => consoleErrorText(error, b));
  return (
    <>
      <DataTable
        label={b.t.admin.nav.studios}
        name="studios"
        columns={[s.name, s.identity, numberColumn(s.members), s.games, numberColumn(s.followers), s.created]}
        rows={list.items.map((row) => (
          <tr key={row.id}>
            <td>
              <RouteLink route={{ name: "admin.studio", id: row.id }}>{row.name}</RouteLink>
              <span className="adm-muted-line adm-mono">{row.slug}</span>
            </td>
            <td>{s.identities[row.identity_status]}</td>
            <td className="is-num">{b.fmt.number(row.members)}</td>
            <td>{statusSummary(b, row.games_by_status)}</td>
            <td className="is-num">{b.fmt.number(row.followers)}</td>
            <td className="adm-nowrap">{b.fmt.date(row.created_at)}</td>
          </tr>
        ))}
      />
      <LoadMore list={list} />
    </>
  );
}
