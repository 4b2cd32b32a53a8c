// One studio: members, games with their charter, and campaigns.
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import { Button, DataTable, numberColumn, StatTile } from "../../../components";
import { useBundle } from "../../../i18n/context";
import type { AdminStudioDetail } from "../../../schemas/admin";
import { RecordPage } from "../record_page";
import { Block, Mark, numberText, statusSummary, useWebPage } from "../shared";

export function StudioPage({ id }: { id: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const s = b.t.admin.studios;
  const studio = useSharedResource(() => host.api.admin.studio(id), [host.api, id]);
  const data = studio.data;
  const page = useWebPage(`/studio/${encodeURIComponent(data?.slug ?? "")}`);
  const sub = data && (
    <>
      <span className="adm-mono">{data.slug}</span>
      {` · ${b.fmt.labelled(s.identity, s.identities[data.identity_status])} · ${s.created} ${b.fmt.date(data.created_at)}`}
    </>
  );
  const actions = data && page !== null ? <Button size="sm" onClick={() => host.openExternal(page)}>{s.openPage}</Button> : undefined;
  return (
    <RecordPage resource={studio} title={data ? data.name : b.t.admin.nav.studios} sub={sub} actions={actions}>
      {(data) => <StudioBody data={data} />}
    </RecordPage>
  );
}

function StudioBody({ data }: { data: AdminStudioDetail }) {
  const b = useBundle();
  const a = b.t.admin;
  const s = a.studios;
  const dash = b.t.format.dash;
  const games = new Map(data.games.map((g) => [g.id, g.title]));
  return (
    <>
      <div className="adm-tiles">
        <StatTile label={s.members} value={data.members} />
        <StatTile label={s.followers} value={data.followers} />
        <StatTile label={s.games} value={data.games.length} hint={statusSummary(b, data.games_by_status)} />
      </div>
      <Block title={s.members}>
        <DataTable
          label={s.members}
          name="members"
          columns={[a.players.name, s.role, s.since]}
          rows={data.members_list.map((m) => (
            <tr key={m.id}>
              <td><RouteLink route={{ name: "admin.player", id: m.id }}>{m.display_name ?? a.players.unnamed}</RouteLink></td>
              <td>{s.studioRoles[m.role]}</td>
              <td className="adm-nowrap">{b.fmt.date(m.since)}</td>
            </tr>
          ))}
        />
      </Block>
      <Block title={s.games}>
        <DataTable
          label={s.games}
          name="studio-games"
          columns={[a.games.game, a.status, numberColumn(a.games.number), s.stableVersion, numberColumn(s.readyBuilds), s.charter]}
          rows={data.games.map((g) => (
            <tr key={g.id}>
              <td><RouteLink route={{ name: "admin.game", id: g.id }}>{g.title}</RouteLink></td>
              <td>{b.labels.gameStatusLabel(g.status)}</td>
              <td className="is-num">{numberText(b, g.velmarix_no)}</td>
              <td className="adm-mono">{g.stable_version ?? dash}</td>
              <td className="is-num">{b.fmt.number(g.ready_builds)}</td>
              <td>
                {g.charter ? (
                  s.charterAccepted(g.charter.version, b.fmt.date(g.charter.accepted_at))
                ) : (
                  <span className="vx-muted">{s.charterNone}</span>
                )}
              </td>
            </tr>
          ))}
        />
      </Block>
      <Block title={s.campaigns}>
        <DataTable
          label={s.campaigns}
          name="campaigns"
          columns={[s.campaign, a.games.channel, a.games.game, numberColumn(s.links)]}
          rows={data.campaigns.map((c) => (
            <tr key={c.id}>
              <td>
                {c.name}
                {c.sample && <Mark>{s.sample}</Mark>}
              </td>
              <td>{a.campaignChannels[c.channel]}</td>
              <td>{games.get(c.game_id) ?? dash}</td>
              <td className="is-num">{b.fmt.number(c.links)}</td>
            </tr>
          ))}
        />
      </Block>
    </>
  );
}
