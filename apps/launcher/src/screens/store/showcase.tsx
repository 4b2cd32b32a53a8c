// The Showcase: the hero (first game of the first rail) and the curated rails.
import { useRef } from "react";
import { useResource } from "../../api/use_resource";
import { fillUser, USER_MARK } from "../../components/user_text";
import { useStoreHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { Button, CardSkeletons, Cover, EmptyState, NumberStamp, Rail } from "../../components";
import { useBundle } from "../../i18n/context";
import type { Bundle } from "../../i18n/bundle";
import type { GameSummary, Rail as RailRecord } from "../../schemas/store";
import { GameCard } from "./game_card";
import { useRailImpressions } from "./impressions";
import { CallError } from "./shared";
import { handOffReferrer } from "./referrer";

const CATALOGUE_RAILS = ["picked", "new", "most_played", "outside_bubble", "demos"] as const;

export function isDemoRail(rail: { id: string }): boolean {
  return rail.id === "demos" || rail.id === "demo";
}

export function railText(b: Bundle, rail: RailRecord): { title: string; note: string | null } {
  const known = (CATALOGUE_RAILS as readonly string[]).includes(rail.id)
    ? b.labels.RAILS[rail.id as (typeof CATALOGUE_RAILS)[number]]
    : null;
  if (known) return { title: known.title, note: known.note };
  const first = rail.games[0];
  if (rail.id === "batch" && first && first.batch_no !== null) return { title: b.fmt.batchTitle(first.batch_no), note: null };
  return { title: rail.title, note: rail.note };
}

function Hero({ game, railId }: { game: GameSummary; railId: string }) {
  const b = useBundle();
  const route = { name: "game" as const, slug: game.slug };
  const before = () => handOffReferrer(game.slug, { referrer_type: "slot", slot: railId });
  const serial = [
    game.velmarix_no !== null ? `No. ${b.fmt.padNo(game.velmarix_no)}` : null,
    game.batch_no !== null ? b.fmt.batchTitle(game.batch_no) : null,
  ].filter((part): part is string => part !== null);
  return (
    <section className="st-hero" aria-label={b.t.store.showcase.featured}>
      <RouteLink route={route} before={before} className="st-hero-art" tabIndex={-1} aria-label={game.title}>
        <Cover src={game.cover_url} shape="wide" loading="eager" placeholder={game.title} />
      </RouteLink>
      <div className="st-hero-text">
        {game.velmarix_no !== null && <NumberStamp number={game.velmarix_no} struck />}
        <h2 className="vx-display st-hero-title vx-user-block">
          <RouteLink route={route} before={before}>{game.title}</RouteLink>
        </h2>
        <p className="st-hero-short vx-user-block">{game.short_description}</p>
        <p className="vx-muted vx-small st-serial">
          {serial.map((part) => `${part} · `).join("")}
          {fillUser(b.labels.GAME_PAGE.by(USER_MARK), game.studio.name)}
        </p>
        <div className="st-hero-actions">
          <RouteLink route={route} before={before} className="vx-btn vx-btn-primary">
            {b.t.store.showcase.seeGame}
          </RouteLink>
          <span className="st-price vx-numeric">{b.fmt.price(game.price_cents, game.currency)}</span>
        </div>
      </div>
    </section>
  );
}

function ShowcaseRail({ rail }: { rail: RailRecord }) {
  const host = useStoreHost();
  const b = useBundle();
  const ref = useRef<HTMLDivElement>(null);
  useRailImpressions(ref, rail, host.emit);
  const { title, note } = railText(b, rail);
  const demo = isDemoRail(rail);
  return (
    <div ref={ref} className="st-rail" data-rail={rail.id}>
      <Rail id={`st-rail-${rail.id}`} title={title} note={note}>
        {rail.games.map((game) => (
          <li key={game.id}>
            <GameCard
              game={game}
              demo={demo}
              before={() => handOffReferrer(game.slug, { referrer_type: "slot", slot: rail.id })}
            />
          </li>
        ))}
      </Rail>
    </div>
  );
}

export function Showcase() {
  const host = useStoreHost();
  const b = useBundle();
  const showcase = useResource(() => host.api.store.showcase(), [host.api, host.user?.id]);
  const browseAll = () => host.navigate({ name: "browse", query: {} });

  let body;
  if (!showcase.data && showcase.error && !showcase.loading) {
    body = <CallError error={showcase.error} retry={showcase.reload} />;
  } else if (!showcase.data || (showcase.loading && showcase.data.rails.length === 0)) {
    body = <CardSkeletons />;
  } else {
    const rails = showcase.data.rails.filter((r) => r.games.length > 0);
    const first = rails[0];
    body = !first ? (
      <EmptyState
        title={b.t.store.showcase.empty}
        text={b.t.store.showcase.emptyHint}
        action={<Button variant="primary" onClick={browseAll}>{b.t.store.showcase.browseAll}</Button>}
      />
    ) : (
      <>
        <Hero game={first.games[0]!} railId={first.id} />
        {rails.map((rail) => <ShowcaseRail key={rail.id} rail={rail} />)}
        <p className="st-browse-all">
          <RouteLink route={{ name: "browse", query: {} }}>{b.t.store.showcase.browseAll}</RouteLink>
        </p>
      </>
    );
  }
  return (
    <div className="st-page st-showcase" data-screen="showcase">
      <h1 className="vx-visually-hidden">{b.t.store.showcase.heading}</h1>
      {body}
    </div>
  );
}
