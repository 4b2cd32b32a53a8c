// My games: the member's games across studios, the studios' publishing
// status, and the way to a new game.
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { routeLink } from "../../navigation/route_link";
import { Button, EmptyState, ErrorNotice, LoadingRows, NumberStamp, Row } from "../../components";
import type { Me } from "../../bridge/records";
import { useBundle } from "../../i18n/context";
import type { WorkshopGame } from "../../schemas/workshop";
import { PublishAccessPanel } from "./publish_access_panel";
import { ButtonLink, failureText, listBadgeTone, StatusBadge } from "./shared";
import { UserText } from "../../components/user_text";

export function firstCover(game: Pick<WorkshopGame, "media">): string | null {
  const covers = game.media.filter((m) => m.kind === "cover").sort((a, c) => a.position - c.position);
  return covers[0]?.url ?? null;
}

export function GamesPage({ user }: { user: Me }) {
  const host = useConsoleHost();
  const b = useBundle();
  const games = useResource(() => host.api.workshop.games(), [host.api]);
  const editsPage = user.studios.some((s) => s.role === "owner" || s.role === "marketing");
  const newGame = (
    <ButtonLink route={{ name: "workshop.new_game" }} variant="primary">{b.labels.WORKSHOP.tabs.newGame}</ButtonLink>
  );

  let list;
  if (games.data === undefined && games.error !== undefined)
    list = <ErrorNotice message={failureText(games.error, b)} retry={games.reload} />;
  else if (games.data === undefined) list = <LoadingRows />;
  else if (games.data.items.length === 0)
    list = <EmptyState title={b.t.workshop.list.empty} text={b.t.workshop.list.emptyHint} action={newGame} />;
  else
    list = (
      <ul className="ws-games" role="list">
        {games.data.items.map((game) => (
          <li key={game.id}>
            <GameRow game={game} />
          </li>
        ))}
      </ul>
    );

  return (
    <>
      <header className="ws-head">
        <h1 className="vx-title">{b.labels.WORKSHOP.tabs.myGames}</h1>
        <div className="ws-head-actions">
          <Button
            size="sm"
            busy={games.loading && games.data !== undefined}
            aria-label={b.t.store.game.actionFor(b.t.workshop.builds.refresh, b.labels.WORKSHOP.tabs.myGames)}
            onClick={games.reload}
          >
            {b.t.workshop.builds.refresh}
          </Button>
          {editsPage && <ButtonLink route={{ name: "workshop.profile" }}>{b.t.creatorEditor.title}</ButtonLink>}
          {newGame}
        </div>
      </header>
      {user.studios.map((studio) => (
        <PublishAccessPanel key={studio.id} studio={studio} compact />
      ))}
      {list}
    </>
  );
}

function GameRow({ game }: { game: WorkshopGame }) {
  const host = useConsoleHost();
  const b = useBundle();
  const { href, onNavigate } = routeLink({ name: "workshop.game", id: game.id }, host.navigate);
  return (
    <Row
      href={href}
      onNavigate={onNavigate}
      thumbnail={firstCover(game)}
      title={game.title}
      subtitle={<><UserText>{game.studio.name}</UserText>{" · "}<UserText>{game.genre}</UserText>{` · ${b.fmt.price(game.price_cents, game.currency)}`}</>}
      meta={
        <span className="ws-row-meta">
          {game.velmarix_no !== null && <NumberStamp number={game.velmarix_no} />}
          <StatusBadge game={game} tone={listBadgeTone(game.status)} />
        </span>
      }
    />
  );
}

