// The store screen the shell shows for the store routes.
import { useStoreHost } from "../../navigation/hosts";
import { LibraryPage } from "./library/library_page";
import { Browse } from "./browse";
import { GamePage } from "./game_page";
import { Showcase } from "./showcase";
import "./store.css";

export function StoreScreen() {
  const host = useStoreHost();
  switch (host.route.name) {
    case "showcase":
      return <Showcase />;
    case "browse":
      return <Browse />;
    case "game":
      return <GamePage />;
    default:
      return <LibraryPage />;
  }
}
