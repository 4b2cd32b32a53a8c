// Who may change what on a workshop game: the editing scope that the game's
// status allows, crossed with the member's role in the game's studio. The
// service enforces its own rules as well; these only decide what the page
// offers.
import type { Me } from "../../bridge/records";
import type { WorkshopGame } from "../../schemas/workshop";
import { STUDIO_ROLES, type GameStatus, type StudioRole } from "../../schemas/values";

export type EditingScope = "all" | "about_media" | "review" | "none";

export function editingScope(status: GameStatus): EditingScope {
  switch (status) {
    case "draft":
    case "changes_requested":
      return "all";
    case "accepted":
    case "released":
    case "hidden":
      return "about_media";
    case "submitted":
    case "in_review":
      return "review";
    default:
      return "none";
  }
}

/** The member's role for a game: the role in the studio that owns it, else none. */
export function memberRole(user: Me | null | undefined, game: Pick<WorkshopGame, "studio">): StudioRole | null {
  const role = user?.studios.find((s) => s.id === game.studio.id)?.role;
  return (STUDIO_ROLES as readonly string[]).includes(role ?? "") ? (role as StudioRole) : null;
}

const edits = (role: StudioRole | null) => role === "owner" || role === "marketing";
const publishes = (role: StudioRole | null) => role === "owner" || role === "developer";

export interface Rights {
  /** The Page tab's form fields. */
  fields: boolean;
  /** The price field, when the other fields are editable. */
  price: boolean;
  about: boolean;
  media: boolean;
  recipe: boolean;
  signCharter: boolean;
  submit: boolean;
  upload: boolean;
}

export function rightsFor(status: GameStatus, role: StudioRole | null): Rights {
  const scope = editingScope(status);
  const fields = scope === "all" && edits(role);
  const about = (scope === "all" || scope === "about_media") && edits(role);
  return {
    fields,
    price: fields && role === "owner",
    about,
    media: about && status !== "accepted",
    recipe: scope === "all",
    signCharter: publishes(role),
    submit: publishes(role),
    upload: publishes(role),
  };
}
