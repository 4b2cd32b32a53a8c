// The Stats tab: the game's usage figures as the service counts them.
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { ErrorNotice, LoadingRows, RingMeter, StatTile } from "../../components";
import { useBundle } from "../../i18n/context";
import { SampleDataNotice } from "./campaigns_tab";
import type { TabProps } from "./game_page";
import { failureText } from "./shared";

/** Sessions per player, with at most one decimal; none without players. */
export function perPlayer(sessions: number, players: number): number | null {
  return players > 0 ? Math.round((sessions / players) * 10) / 10 : null;
}

export function StatsTab({ game }: TabProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const s = b.t.workshop.stats;
  const stats = useResource(() => host.api.workshop.stats(game.id), [host.api, game.id]);

  if (stats.data === undefined) {
    if (stats.error !== undefined) return <ErrorNotice message={failureText(stats.error, b)} retry={stats.reload} />;
    return <LoadingRows count={2} />;
  }
  const data = stats.data;
  const ratio = perPlayer(data.sessions, data.players);
  const notEnough = s.notEnough(b.fmt.number(data.min_cohort));
  const number = (v: number) => b.fmt.number(v);
  return (
    <div className="ws-stack">
      {data.sample_data && <SampleDataNotice />}
      <div className="ws-tiles is-three">
        <StatTile label={s.installs} value={data.installs} format={number} />
        <StatTile
          label={s.sessions}
          value={data.sessions}
          format={number}
          hint={ratio === null ? undefined : b.t.charts.perPlayer(b.fmt.number(ratio, { maximumFractionDigits: 1 }))}
        />
        <StatTile label={s.players} value={data.players} format={number} />
      </div>
      <div className="ws-tiles is-two">
        {data.median_playtime_seconds === null ? (
          <StatTile label={s.median} value={b.t.workshop.dash} hint={notEnough} />
        ) : (
          <StatTile label={s.median} value={b.fmt.duration(Math.round(data.median_playtime_seconds))} />
        )}
        {data.consent_coverage === null ? (
          <StatTile label={s.coverage} value={b.t.workshop.dash} hint={notEnough} />
        ) : (
          <StatTile
            label={s.coverage}
            value={b.fmt.percent(data.consent_coverage)}
            aside={<RingMeter ratio={data.consent_coverage} label={s.coverage} showValue={false} />}
          />
        )}
      </div>
      <div className="vx-panel">
        <p>{s.lowerBound}</p>
        <p className="vx-muted">{s.outsideClient}</p>
        {data.min_cohort < 10 && <p className="vx-small">{s.minCohortLocal(b.fmt.number(data.min_cohort))}</p>}
      </div>
    </div>
  );
}
