// The administration area: store-wide figures, look-ups of games, accounts
// and studios, and the two access-request queues. The pages only read, except
// the queues' decisions; the service decides who may see what.
import { useConsoleHost } from "../../navigation/hosts";
import { GameList } from "./games/game_list";
import { GamePage } from "./games/game_page";
import { OverviewPage } from "./overview/overview_page";
import { PlayerList } from "./players/player_list";
import { PlayerPage } from "./players/player_page";
import { ProRequests } from "./requests/pro_requests";
import { PublishRequests } from "./requests/publish_requests";
import { StudioList } from "./studios/studio_list";
import { StudioPage } from "./studios/studio_page";
import "./admin.css";

export function AdminScreen() {
  const route = useConsoleHost().route;
  // A change of filters keeps the page and the focus where they are; a list
  // starts again, paging included, once its first page for them arrives.
  switch (route.name) {
    case "admin.overview":
      return <OverviewPage days={route.days} />;
    case "admin.games":
      return <GameList query={route.query} />;
    case "admin.game":
      return <GamePage id={route.id} />;
    case "admin.players":
      return <PlayerList query={route.query} />;
    case "admin.player":
      return <PlayerPage id={route.id} />;
    case "admin.studios":
      return <StudioList query={route.query} />;
    case "admin.studio":
      return <StudioPage id={route.id} />;
    case "admin.publish_requests":
      return <PublishRequests status={route.query.status} />;
    case "admin.pro_requests":
      return <ProRequests status={route.query.status} />;
    default:
      return null;
  }
}
