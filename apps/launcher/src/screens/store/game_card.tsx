// A game as the Showcase and Browse show it: the card of the grids and rails,
// and the row of Browse's list view.
import { useStoreHost } from "../../navigation/hosts";
import { routeLink } from "../../navigation/route_link";
import { Badge, Card, NumberStamp, Row } from "../../components";
import { useBundle } from "../../i18n/context";
import type { GameSummary } from "../../schemas/store";
import { UserText } from "../../components/user_text";

export interface CardOptions {
  /** A demo rail: the Demo badge, a flat cover and "Free" as the price. */
  demo?: boolean;
  /** Browse's grid: always a flat cover. */
  flat?: boolean;
  /** Runs before the page follows the link (the referrer hand-off, search events). */
  before?: () => void;
}

function useGameLink(game: GameSummary, before?: () => void) {
  const host = useStoreHost();
  return routeLink({ name: "game", slug: game.slug }, host.navigate, before);
}

export function GameCard({ game, demo, flat, before }: { game: GameSummary } & CardOptions) {
  const b = useBundle();
  const link = useGameLink(game, before);
  const shape = demo || flat || game.velmarix_no === null ? "slab" : "arch";
  const mark = demo ? (
    <Badge tone="demo" icon>{b.t.store.library.demo}</Badge>
  ) : game.velmarix_no !== null ? (
    <NumberStamp number={game.velmarix_no} />
  ) : undefined;
  return (
    <Card
      title={game.title}
      href={link.href}
      onNavigate={link.onNavigate}
      cover={game.cover_url}
      coverShape={shape}
      subtitle={<><UserText>{game.studio.name}</UserText>{` · ${b.t.store.game.facts.minutes(b.fmt.number(game.session_minutes))}`}</>}
      mark={mark}
      price={demo ? b.t.format.free : b.fmt.price(game.price_cents, game.currency)}
    />
  );
}

export function GameRow({ game, before }: { game: GameSummary; before?: () => void }) {
  const b = useBundle();
  const link = useGameLink(game, before);
  const minutes = b.t.store.game.facts.minutes(b.fmt.number(game.session_minutes));
  return (
    <Row
      title={game.title}
      link={link}
      thumbnail={game.cover_url ?? ""}
      subtitle={<><UserText>{game.studio.name}</UserText>{" · "}<UserText>{game.genre}</UserText>{` · ${minutes}`}</>}
      meta={
        <span className="st-row-meta">
          {game.velmarix_no !== null && (
            <Badge tone="velmarix" className="st-highlight">{`Velmarix No. ${b.fmt.padNo(game.velmarix_no)}`}</Badge>
          )}
          <span className="vx-numeric st-price">{b.fmt.price(game.price_cents, game.currency)}</span>
        </span>
      }
    />
  );
}
