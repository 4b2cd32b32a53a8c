// One game: its live line, the last 31 days, installs by channel and
// version, sales and playtime. Polled every 45 s while the page is visible.
import { usePolledResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import {
  Bars, Button, DailyChart, dailySeries, DataTable, LiveDot, numberColumn, RingMeter, Sparkline, StatTile,
} from "../../../components";
import { useBundle } from "../../../i18n/context";
import type { AdminGameDetail } from "../../../schemas/admin";
import { RecordPage } from "../record_page";
import { Block, BothNotes, durationText, EstimateMark, numberText, ProviderMark, useWebPage } from "../shared";

export const POLL_MS = 45_000;

/** The 31 UTC days that end today, a day without an entry counting nothing. */
export function lastDays(entries: AdminGameDetail["playtime_per_day"], now: Date = new Date()) {
  return dailySeries(entries, 30, (day) => ({ day, playtime_seconds: 0, players: 0 }), now);
}

export function GamePage({ id }: { id: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const game = usePolledResource(() => host.api.admin.game(id), POLL_MS, [host.api, id]);
  const data = game.data;
  const store = useWebPage(`/g/${encodeURIComponent(data?.slug ?? "")}`);
  const sub = data && (
    <>
      {b.labels.gameStatusLabel(data.status)}
      {data.velmarix_no !== null && ` · ${numberText(b, data.velmarix_no)}`}
      {" · "}
      <RouteLink route={{ name: "admin.studio", id: data.studio.id }}>{data.studio.name}</RouteLink>
    </>
  );
  const actions =
    data?.status === "released" && store !== null ? (
      <Button size="sm" onClick={() => host.openExternal(store)}>{b.t.admin.games.openStore}</Button>
    ) : undefined;
  return (
    <RecordPage resource={game} title={data ? data.title : b.t.admin.nav.games} sub={sub} actions={actions}>
      {(data) => <GameBody data={data} />}
    </RecordPage>
  );
}

function GameBody({ data }: { data: AdminGameDetail }) {
  const b = useBundle();
  const a = b.t.admin;
  const g = a.games;
  const o = a.overview;
  const days = lastDays(data.playtime_per_day);
  const players = data.usage_30d.players;
  const playtime = data.usage_30d.playtime_seconds;
  const installed = data.installs.installed;
  return (
    <>
      <p className="adm-live">
        {data.playing_now.sessions > 0 && <LiveDot />}
        <span>{a.playingNow.gameLine(b.fmt.number(data.playing_now.sessions), b.fmt.number(data.playing_now.consented))}</span>
        {data.playing_now.estimated && <EstimateMark />}
      </p>
      <div className="adm-tiles">
        <StatTile
          label={o.installed}
          value={installed}
          hint={b.fmt.labelled(o.active, b.fmt.number(data.installs.active))}
          aside={<RingMeter ratio={installed > 0 ? data.installs.active / installed : 0} label={b.t.charts.activeShare} />}
        />
        <StatTile label={g.pending} value={data.pending_updates} />
        <StatTile
          label={g.players30}
          value={players}
          visual={<Sparkline values={days.map((d) => d.players)} label={b.t.charts.perDay(g.players30)} />}
        />
        <StatTile
          label={g.playtime30}
          value={playtime}
          format={(v) => durationText(b, Math.round(v))}
          hint={players > 0 ? b.t.charts.perPlayer(durationText(b, Math.round(playtime / players))) : undefined}
          visual={<Sparkline values={days.map((d) => d.playtime_seconds)} label={g.playtimePerDay} />}
        />
        <StatTile label={g.paid} value={data.paid_purchases} />
      </div>
      <BothNotes />
      <Block title={g.channels} note={a.reportedByClient}>
        <DataTable
          label={g.channels}
          name="channels"
          columns={[g.channel, g.platform, g.currentBuild, numberColumn(g.installs), numberColumn(g.pending)]}
          rows={data.channels.map((c) => (
            <tr key={`${c.channel}-${c.platform}`}>
              <td>{b.labels.CHANNEL_LABELS[c.channel]}</td>
              <td>{a.platforms[c.platform]}</td>
              <td className="adm-mono">{c.current_build.version}</td>
              <td className="is-num">{`${b.fmt.number(c.installs.installed)} / ${b.fmt.number(c.installs.active)}`}</td>
              <td className="is-num">{b.fmt.number(c.pending_updates)}</td>
            </tr>
          ))}
        />
      </Block>
      <div className="adm-pair">
        <Block title={g.builds} note={a.reportedByClient}>
          <Bars
            label={g.builds}
            items={data.builds.map((build) => ({
              key: build.build_id,
              label: `${build.version} · ${b.labels.CHANNEL_LABELS[build.channel]}`,
              value: build.installs.installed,
              text: `${b.fmt.number(build.installs.installed)} / ${b.fmt.number(build.installs.active)}`,
            }))}
          />
        </Block>
        <Block title={g.sales}>
          <DataTable
            label={g.sales}
            name="sales"
            columns={[g.provider, numberColumn(g.count), numberColumn(g.amount)]}
            rows={data.sales.map((s) => (
              <tr key={`${s.provider}-${s.currency}`}>
                <td><ProviderMark provider={s.provider} /></td>
                <td className="is-num">{b.fmt.number(s.count)}</td>
                <td className="is-num">{b.fmt.money(s.gross_cents, s.currency)}</td>
              </tr>
            ))}
          />
        </Block>
      </div>
      <Block title={g.playtimePerDay} note={a.consentedOnly}>
        <DailyChart
          label={g.playtimePerDay}
          format={(v) => durationText(b, Math.round(v))}
          days={days.map((d) => ({
            day: d.day,
            value: d.playtime_seconds,
            shown: `${durationText(b, d.playtime_seconds)} · ${b.fmt.number(d.players)}`,
          }))}
        />
      </Block>
    </>
  );
}
