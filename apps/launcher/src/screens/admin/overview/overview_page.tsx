// The Overview: store-wide figures over a window of days, "Playing now",
// accounts, installs, clients and purchases.
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { Bars, DailyChart, DataTable, numberColumn, RingMeter, Sparkline, StatTile } from "../../../components";
import { useBundle } from "../../../i18n/context";
import type { Overview } from "../../../schemas/admin";
import { GAME_STATUSES, ROLES } from "../../../schemas/values";
import { RecordPage } from "../record_page";
import { Block, BothNotes, ChoiceLink, durationText, ProviderMark } from "../shared";
import { PlayingNowBlock } from "./playing_now";

const WINDOWS = [7, 30, 90] as const;

export function OverviewPage({ days }: { days: number | undefined }) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const overview = useSharedResource(() => host.api.admin.overview(days === undefined ? {} : { days }), [host.api, days]);
  const data = overview.data;
  return (
    <RecordPage
      resource={overview}
      title={a.nav.overview}
      sub={data ? a.window(data.window_days) : undefined}
      actions={
        data &&
        WINDOWS.map((n) => (
          <ChoiceLink key={n} route={{ name: "admin.overview", days: n }} current={data.window_days === n}>
            {a.window(n)}
          </ChoiceLink>
        ))
      }
    >
      {(data) => <OverviewBody data={data} />}
    </RecordPage>
  );
}

function OverviewBody({ data }: { data: Overview }) {
  const b = useBundle();
  const a = b.t.admin;
  const o = a.overview;
  const perDay = data.accounts.new_per_day;
  const newTotal = perDay.reduce((sum, d) => sum + d.count, 0);
  const installed = data.installs.installed;
  return (
    <>
      <PlayingNowBlock />
      <div className="adm-tiles">
        <StatTile
          label={o.accounts}
          value={data.accounts.total}
          hint={o.seedAccounts(b.fmt.number(data.accounts.seed))}
          visual={perDay.length > 1 ? <Sparkline values={perDay.map((d) => d.count)} label={o.newPerDay} /> : undefined}
        />
        <StatTile label={o.studios} value={data.studios} />
        <StatTile
          label={o.installed}
          value={installed}
          hint={b.fmt.labelled(o.active, b.fmt.number(data.installs.active))}
          aside={<RingMeter ratio={installed > 0 ? data.installs.active / installed : 0} label={b.t.charts.activeShare} />}
        />
        <StatTile label={o.activeClients} value={data.clients.active} />
        <StatTile label={o.sessions} value={data.usage.sessions} hint={b.fmt.labelled(o.players, b.fmt.number(data.usage.players))} />
        <StatTile label={o.playtime} value={data.usage.playtime_seconds} format={(v) => durationText(b, Math.round(v))} />
      </div>
      <BothNotes />
      <div className="adm-pair">
        <Block title={o.newPerDay}>
          {perDay.length === 0 ? (
            <p className="vx-none vx-muted">{b.t.ux.empty}</p>
          ) : (
            <DailyChart
              label={b.fmt.labelled(o.newPerDay, b.fmt.number(newTotal))}
              days={perDay.map((d) => ({ day: d.day, value: d.count, shown: b.fmt.number(d.count) }))}
            />
          )}
        </Block>
        <Block title={o.byRole}>
          <Bars label={o.byRole} items={ROLES.map((role) => ({ key: role, label: a.roles[role], value: data.accounts.by_role[role] ?? 0 }))} />
        </Block>
        <Block title={o.gamesByStatus}>
          <Bars
            shares
            label={o.gamesByStatus}
            items={GAME_STATUSES.filter((s) => (data.games_by_status[s] ?? 0) > 0).map((s) => ({
              key: s,
              label: b.labels.gameStatusLabel(s),
              value: data.games_by_status[s]!,
            }))}
          />
        </Block>
        <Block title={o.installs} note={a.reportedByClient}>
          <Bars
            label={o.installs}
            items={[
              { key: "installed", label: o.installed, value: installed },
              { key: "active", label: o.active, value: data.installs.active },
            ]}
          />
        </Block>
        <Block title={o.byVersion} note={a.reportedByClient}>
          <Bars shares label={o.byVersion} items={data.clients.by_version.map((v) => ({ key: v.version, label: v.version, value: v.count }))} />
        </Block>
        <Block title={o.byOs} note={a.reportedByClient}>
          <Bars shares label={o.byOs} items={data.clients.by_os.map((v) => ({ key: v.os, label: v.os, value: v.count }))} />
        </Block>
      </div>
      <Block title={o.purchases}>
        <DataTable
          label={o.purchases}
          name="purchases"
          columns={[a.games.provider, a.status, numberColumn(a.games.count), numberColumn(a.games.amount)]}
          rows={data.purchases.map((p) => (
            <tr key={`${p.provider}-${p.status}-${p.currency}`}>
              <td><ProviderMark provider={p.provider} /></td>
              <td>{b.t.account.statuses[p.status]}</td>
              <td className="is-num">{b.fmt.number(p.count)}</td>
              <td className="is-num">{b.fmt.money(p.gross_cents, p.currency)}</td>
            </tr>
          ))}
        />
      </Block>
    </>
  );
}
