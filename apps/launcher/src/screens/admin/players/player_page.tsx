// One account's service record: who it is, its studios and consents, and its
// purchases, library, installs, clients and latest sessions.
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import { useBundle } from "../../../i18n/context";
import type { PlayerDetail } from "../../../schemas/admin";
import { fillUser, USER_MARK } from "../../../components/user_text";
import { RecordPage } from "../record_page";
import { DataTable, numberColumn } from "../../../components";
import { Block, durationText, EstimateMark, Mark, ProviderMark, TestAccountMark, timeOfDay } from "../shared";

const SESSIONS_SHOWN = 50;

export function PlayerPage({ id }: { id: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const player = useSharedResource(() => host.api.admin.player(id), [host.api, id]);
  const data = player.data;
  const a = b.t.admin;
  return (
    <RecordPage
      resource={player}
      title={data ? data.display_name ?? a.players.unnamed : a.nav.players}
      sub={data?.seed ? <TestAccountMark /> : undefined}
    >
      {(data) => <PlayerBody data={data} />}
    </RecordPage>
  );
}

function PlayerBody({ data }: { data: PlayerDetail }) {
  const b = useBundle();
  const a = b.t.admin;
  const p = a.player;
  const dash = b.t.format.dash;
  const yesNo = (value: boolean) => (value ? a.yes : a.no);
  const consents = [
    b.fmt.labelled(p.consentAnalytics, yesNo(data.consent.analytics)),
    b.fmt.labelled(p.consentAds, yesNo(data.consent.ads)),
    b.fmt.labelled(p.consentDiagnostics, yesNo(data.consent.diagnostics)),
  ].join(" · ");
  const session = data.current_session;
  return (
    <>
      <p className="adm-banner">{p.banner}</p>
      {session && (
        <p className="adm-live">
          <span>{fillUser(a.playingNow.playerLine(USER_MARK, timeOfDay(b.locale, session.started_at)), session.game.title)}</span>
          {session.estimated && <EstimateMark />}
        </p>
      )}
      <dl className="adm-terms">
        <dt>{p.email}</dt>
        <dd>{data.email}</dd>
        <dt>{a.players.signedUp}</dt>
        <dd>{b.fmt.dateTime(data.signed_up_at)}</dd>
        <dt>{a.players.lastActive}</dt>
        <dd>{data.last_active_at ? b.fmt.dateTime(data.last_active_at) : a.never}</dd>
        <dt>{a.players.roles}</dt>
        <dd>{data.roles.map((r) => a.roles[r]).join(", ")}</dd>
        <dt>{p.studios}</dt>
        <dd>
          {data.studios.length === 0
            ? p.noStudio
            : data.studios.map((s, i) => (
                <span key={s.id}>
                  {i > 0 && ", "}
                  <RouteLink route={{ name: "admin.studio", id: s.id }}>{s.name}</RouteLink>
                  {` (${a.studios.studioRoles[s.role]})`}
                </span>
              ))}
        </dd>
        <dt>{p.consents}</dt>
        <dd>
          {consents}
          {data.consent.updated_at && <span className="vx-muted">{` · ${p.consentsUpdated(b.fmt.date(data.consent.updated_at))}`}</span>}
        </dd>
      </dl>
      <Block title={p.purchases}>
        <DataTable
          label={p.purchases}
          name="purchases"
          columns={[
            b.t.account.purchaseDate,
            b.t.account.purchaseGame,
            numberColumn(b.t.account.purchaseAmount),
            a.status,
            a.games.provider,
          ]}
          rows={data.purchases.map((purchase) => (
            <tr key={purchase.id}>
              <td className="adm-nowrap">{b.fmt.dateTime(purchase.paid_at ?? purchase.created_at)}</td>
              <td>
                {purchase.game ? (
                  <RouteLink route={{ name: "admin.game", id: purchase.game.id }}>{purchase.game.title}</RouteLink>
                ) : (
                  <span className="vx-muted">{b.t.account.removedGame}</span>
                )}
              </td>
              <td className="is-num">{b.fmt.money(purchase.gross_cents, purchase.currency)}</td>
              <td>{b.t.account.statuses[purchase.status]}</td>
              <td><ProviderMark provider={purchase.provider} /></td>
            </tr>
          ))}
        />
      </Block>
      <Block title={p.library}>
        <DataTable
          label={p.library}
          name="library"
          columns={[a.games.game, p.acquisition, p.acquired]}
          rows={data.library.map((entry) => (
            <tr key={entry.game.id}>
              <td><RouteLink route={{ name: "admin.game", id: entry.game.id }}>{entry.game.title}</RouteLink></td>
              <td>{p.acquisitions[entry.acquisition]}</td>
              <td className="adm-nowrap">{b.fmt.date(entry.acquired_at)}</td>
            </tr>
          ))}
        />
      </Block>
      <Block title={p.installs} note={a.reportedByClient}>
        <DataTable
          label={p.installs}
          name="installs"
          columns={[a.games.game, a.games.channel, a.games.version, p.state, p.installedAt, p.lastSeen]}
          rows={data.installs.map((install) => (
            <tr key={install.install_id + install.game.id + install.channel}>
              <td><RouteLink route={{ name: "admin.game", id: install.game.id }}>{install.game.title}</RouteLink></td>
              <td>{b.labels.CHANNEL_LABELS[install.channel]}</td>
              <td className="adm-mono">{install.version ?? dash}</td>
              <td>
                {p.states[install.state]}
                {install.update_pending && <Mark>{p.updatePending}</Mark>}
              </td>
              <td className="adm-nowrap">{install.installed_at ? b.fmt.date(install.installed_at) : dash}</td>
              <td className="adm-nowrap">{install.last_seen_at ? b.fmt.dateTime(install.last_seen_at) : a.never}</td>
            </tr>
          ))}
        />
      </Block>
      <Block title={p.clients} note={a.reportedByClient}>
        <DataTable
          label={p.clients}
          name="clients"
          columns={[a.games.version, p.os, p.firstSeen, p.lastSeen]}
          rows={data.clients.map((client) => {
            const system = [client.os, client.arch].filter((v): v is string => !!v).join(" · ");
            return (
              <tr key={client.install_id}>
                <td className="adm-mono">{client.client_version ?? dash}</td>
                <td>{system || dash}</td>
                <td className="adm-nowrap">{b.fmt.date(client.first_seen_at)}</td>
                <td className="adm-nowrap">{b.fmt.dateTime(client.last_seen_at)}</td>
              </tr>
            );
          })}
        />
      </Block>
      <Block title={p.sessions(SESSIONS_SHOWN)}>
        <DataTable
          label={p.sessions(SESSIONS_SHOWN)}
          name="sessions"
          columns={[a.games.game, p.started, numberColumn(p.duration), p.endReason, p.inStatistics]}
          rows={data.sessions.map((s) => (
            <tr key={s.id}>
              <td>{s.game.title}</td>
              <td className="adm-nowrap">{s.started_at ? b.fmt.dateTime(s.started_at) : dash}</td>
              <td className="is-num">{s.duration_seconds === null ? dash : durationText(b, s.duration_seconds)}</td>
              <td>{s.end_reason ?? dash}</td>
              <td>{yesNo(s.consented)}</td>
            </tr>
          ))}
        />
      </Block>
    </>
  );
}
