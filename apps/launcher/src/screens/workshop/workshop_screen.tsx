// The Workshop: the member's games and their pages, studio onboarding, and
// the public page editor, chosen by the route.
import { useConsoleHost } from "../../navigation/hosts";
import { GamePage } from "./game_page";
import { GamesPage } from "./games_page";
import { NewGamePage } from "./new_game_page";
import { StudioDetailsPage, StudioNewPage, StudioPublishPage } from "./onboarding";
import { ProfileEditorPage } from "./profile_editor";
import { WorkshopGate } from "./shared";
import "./workshop.css";

export function WorkshopScreen() {
  const host = useConsoleHost();
  const route = host.route;
  let page;
  switch (route.name) {
    case "workshop.studio_new":
      page = <StudioNewPage />;
      break;
    case "workshop.studio_details":
      page = <StudioDetailsPage key={route.studio ?? ""} studioId={route.studio} />;
      break;
    case "workshop.studio_publish":
      page = <StudioPublishPage key={route.studio ?? ""} studioId={route.studio} />;
      break;
    case "workshop.profile":
      page = <ProfileEditorPage studioId={route.studio} />;
      break;
    case "workshop.new_game":
      page = <WorkshopGate>{(user) => <NewGamePage user={user} />}</WorkshopGate>;
      break;
    case "workshop.game":
      page = <WorkshopGate>{(user) => <GamePage key={route.id} user={user} id={route.id} tab={route.tab} />}</WorkshopGate>;
      break;
    default:
      page = <WorkshopGate>{(user) => <GamesPage user={user} />}</WorkshopGate>;
  }
  const width = route.name === "workshop.new_game" ? "is-narrow" : "";
  return (
    <div className={`cl-page ws-page ${width}`.trim()} data-screen={route.name}>
      {page}
    </div>
  );
}
