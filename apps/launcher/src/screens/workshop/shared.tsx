// Small pieces shared by the workshop pages: button-looking links, the access
// gate, status badges, the text of a failed call and the charter's commitments.
import { useId, type ReactNode } from "react";
import { describeError } from "../../api/describe_error";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import type { Route } from "../../navigation/routes";
import { Badge, buttonClass, Button, Checkbox, EmptyState, LoadingRows, type BadgeTone, type ButtonVariant } from "../../components";
import type { Me } from "../../bridge/records";
import type { Bundle } from "../../i18n/bundle";
import { useBundle } from "../../i18n/context";
import type { WorkshopGame } from "../../schemas/workshop";
import type { GameStatus } from "../../schemas/values";

/** A link that looks like a button. */
export function ButtonLink({ route, variant = "quiet", size = "md", children }: {
  route: Route; variant?: ButtonVariant; size?: "md" | "sm"; children?: ReactNode;
}) {
  return <RouteLink route={route} className={buttonClass(variant, size)}>{children}</RouteLink>;
}

export function failureText(error: unknown, b: Bundle): string {
  return describeError(error, b);
}

/**
 * The charter's commitments in order, each with its box to tick when `ticked`
 * is given. Every box reads "I confirm" on screen, so its name carries the
 * commitment's number and its description the commitment's text.
 */
export function CommitmentList({ commitments, ticked, disabled, onTick }: {
  commitments: readonly string[];
  ticked?: readonly boolean[];
  disabled?: boolean;
  onTick?: (index: number, on: boolean) => void;
}) {
  const b = useBundle();
  const id = useId();
  return (
    <ol className="ws-commitments">
      {commitments.map((commitment, i) => (
        <li key={i}>
          <p id={`${id}-${i}`}>{commitment}</p>
          {ticked && (
            <Checkbox
              label={
                <>
                  {b.labels.WORKSHOP.charterConfirm}
                  <span className="vx-visually-hidden"> ({b.t.workshop.charter.commitment(i + 1)})</span>
                </>
              }
              aria-describedby={`${id}-${i}`}
              checked={ticked[i] ?? false}
              disabled={disabled}
              onChange={(e) => onTick?.(i, e.currentTarget.checked)}
            />
          )}
        </li>
      ))}
    </ol>
  );
}

export function listBadgeTone(status: GameStatus): BadgeTone {
  if (status === "released") return "velmarix";
  if (status === "rejected" || status === "changes_requested") return "demo";
  return "neutral";
}

export function pageBadgeTone(status: GameStatus): BadgeTone {
  return status === "accepted" ? "velmarix" : listBadgeTone(status);
}

export function StatusBadge({ game, tone }: { game: Pick<WorkshopGame, "status" | "release_at">; tone: BadgeTone }) {
  const b = useBundle();
  return <Badge tone={tone}>{b.labels.gameStatusLabel(game.status, game.release_at)}</Badge>;
}

/** A version as players read it: "v" and the version without its own leading "v". */
export function versionTag(version: string): string {
  return "v" + version.replace(/^[vV]/, "");
}

export function WorkshopTitle() {
  const b = useBundle();
  return <h1 className="vx-title">{b.t.workshop.title}</h1>;
}

/**
 * The gate in front of My games, New game and the game page: loading while the
 * session is read, a sign-in for the signed out, the way to a studio for an
 * account without one, else the page itself.
 */
export function WorkshopGate({ children }: { children: (user: Me) => ReactNode }) {
  const host = useConsoleHost();
  const b = useBundle();
  const user = host.user;
  if (user === undefined)
    return (
      <>
        <WorkshopTitle />
        <LoadingRows />
      </>
    );
  if (user === null)
    return (
      <>
        <WorkshopTitle />
        <EmptyState title={b.t.workshop.gate.signIn} action={<Button variant="primary" onClick={host.signIn}>{b.labels.NAV.signIn}</Button>} />
      </>
    );
  if (user.studios.length === 0)
    return (
      <>
        <WorkshopTitle />
        <EmptyState
          title={b.t.workshop.gate.noStudio}
          text={b.t.workshop.gate.noStudioHint}
          action={<ButtonLink route={{ name: "workshop.studio_new" }} variant="primary">{b.t.workshop.gate.openStudio}</ButtonLink>}
        />
      </>
    );
  return <>{children(user)}</>;
}
