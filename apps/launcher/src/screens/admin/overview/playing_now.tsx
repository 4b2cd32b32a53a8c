// "Playing now": the sessions in progress across the store, polled every 45 s
// while the page is visible, reloaded at once when it is shown again.
import { usePolledResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import { Button, CellBar, CountUp, DataTable, LiveDot, LoadingPlaceholder, numberColumn } from "../../../components";
import { useBundle } from "../../../i18n/context";
import { consoleErrorText, EstimateMark, RetryNotice, timeOfDay } from "../shared";

export const POLL_MS = 45_000;

export function PlayingNowBlock() {
  const host = useConsoleHost();
  const b = useBundle();
  const p = b.t.admin.playingNow;
  const now = usePolledResource(() => host.api.admin.playingNow(), POLL_MS, [host.api]);
  const data = now.data;
  const head = (
    <div className="adm-now-head">
      <h2 className="vx-heading adm-now-title">
        {data && data.sessions > 0 && <LiveDot />}
        {p.title}
      </h2>
      {data && (
        <div className="adm-now-meta">
          <span className="vx-muted vx-small">{p.asOf(timeOfDay(b.locale, data.as_of))}</span>
          <Button size="sm" aria-label={b.t.store.game.actionFor(p.refresh, p.title)} onClick={now.reload}>{p.refresh}</Button>
        </div>
      )}
    </div>
  );
  let body;
  if (!data) {
    body = now.error !== undefined ? <RetryNotice message={consoleErrorText(now.error, b)} retry={now.reload} /> : <LoadingPlaceholder height={96} />;
  } else {
    const max = Math.max(0, ...data.by_game.map((g) => g.players));
    body = (
      <>
        <p className="adm-now-figure" aria-live="polite">
          <CountUp value={data.sessions} />
          <span className="vx-muted">{p.sessions}</span>
          {data.estimated && <EstimateMark />}
        </p>
        {data.sessions === 0 ? (
          <p className="vx-muted vx-none">{p.none}</p>
        ) : (
          <>
            <p className="adm-note vx-muted vx-small">{p.byGameCaption}</p>
            {data.by_game.length === 0 ? (
              <p className="vx-muted vx-none">{p.noneShared}</p>
            ) : (
              <DataTable
                label={p.byGameCaption}
                name="playing-now"
                columns={[p.game, numberColumn(p.players), numberColumn(p.since)]}
                rows={data.by_game.map((g) => (
                  <tr key={g.game.id}>
                    <td><RouteLink route={{ name: "admin.game", id: g.game.id }}>{g.game.title}</RouteLink></td>
                    <td className="is-num"><CellBar value={g.players} max={max} /></td>
                    <td className="is-num">{timeOfDay(b.locale, g.oldest_started_at)}</td>
                  </tr>
                ))}
              />
            )}
          </>
        )}
      </>
    );
  }
  return <section className="adm-block adm-now" data-block="playing-now" aria-label={p.title}>{head}{body}</section>;
}
