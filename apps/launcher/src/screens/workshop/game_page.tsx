// The page of one game: header, the six tabs, and the aside with the
// curator's last decision and the submission checklist.
import type { ReactNode } from "react";
import { ApiError } from "../../api/errors";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { Button, ErrorNotice, LoadingRows, Notice, NumberStamp } from "../../components";
import type { Me } from "../../bridge/records";
import { useBundle } from "../../i18n/context";
import type { WorkshopGame } from "../../schemas/workshop";
import { memberRole } from "./access";
import { BuildsTab } from "./builds_tab";
import { CampaignsTab } from "./campaigns_tab";
import { CharterTab } from "./charter_tab";
import { ChecklistAside } from "./checklist";
import { PageTab } from "./page_tab";
import { RecipeTab } from "./recipe_tab";
import { failureText, pageBadgeTone, StatusBadge, versionTag, WorkshopTitle } from "./shared";
import { StatsTab } from "./stats_tab";
import type { StudioRole } from "../../schemas/values";

export const GAME_TABS = ["page", "recipe", "builds", "charter", "campaigns", "stats"] as const;
export type GameTab = (typeof GAME_TABS)[number];

export function tabOf(value: string | undefined): GameTab {
  return (GAME_TABS as readonly string[]).includes(value ?? "") ? (value as GameTab) : "page";
}

export interface TabProps {
  game: WorkshopGame;
  role: StudioRole | null;
  changed: () => void;
}

export function GamePage({ user, id, tab: rawTab }: { user: Me; id: string; tab?: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const game = useResource(() => host.api.workshop.game(id), [host.api, id]);
  const tab = tabOf(rawTab);

  if (game.data === undefined) {
    let body: ReactNode = <LoadingRows />;
    if (game.error !== undefined) {
      body =
        game.error instanceof ApiError && game.error.status === 404 ? (
          <Notice
            tone="error"
            action={<RouteLink route={{ name: "workshop.games" }} className="vx-small">{b.t.workshop.header.back}</RouteLink>}
          >
            {b.labels.ERRORS.unavailable}
          </Notice>
        ) : (
          <ErrorNotice message={failureText(game.error, b)} retry={game.reload} />
        );
    }
    return (
      <>
        <WorkshopTitle />
        {body}
      </>
    );
  }

  const g = game.data;
  const role = memberRole(user, g);
  const props: TabProps = { game: g, role, changed: game.reload };
  const labels = b.labels.WORKSHOP.tabs;
  const stable = g.channels.find((c) => c.name === "stable");
  const tagLine = [
    g.studio.name,
    g.batch_no !== null ? b.fmt.batchTitle(g.batch_no) : null,
    stable ? `${b.labels.CHANNEL_LABELS.stable} ${versionTag(stable.version)}` : null,
  ].filter((part): part is string => part !== null);

  let content: ReactNode;
  switch (tab) {
    case "page":
      content = <PageTab {...props} />;
      break;
    case "recipe":
      content = <RecipeTab {...props} />;
      break;
    case "builds":
      content = <BuildsTab {...props} />;
      break;
    case "charter":
      content = <CharterTab {...props} />;
      break;
    case "campaigns":
      content = <CampaignsTab {...props} />;
      break;
    case "stats":
      content = <StatsTab {...props} />;
      break;
  }

  return (
    <>
      <header className="ws-game-head">
        <RouteLink route={{ name: "workshop.games" }} className="ws-back vx-small">
          <span aria-hidden="true">‹ </span>
          {b.t.workshop.header.back}
        </RouteLink>
        <div className="ws-game-title">
          <h1 className="vx-title">{g.title}</h1>
          {g.velmarix_no !== null && <NumberStamp number={g.velmarix_no} />}
          <StatusBadge game={g} tone={pageBadgeTone(g.status)} />
        </div>
        <div className="ws-game-tagline">
          <p className="vx-muted vx-small">{tagLine.join(" · ")}</p>
          {g.status === "released" && (
            <Button size="sm" onClick={() => host.openPublic({ kind: "game", slug: g.slug })}>{b.t.workshop.header.viewStore}</Button>
          )}
        </div>
      </header>
      <nav className="ws-tabs" aria-label={g.title}>
        {GAME_TABS.map((name) => (
          <RouteLink
            key={name}
            route={{ name: "workshop.game", id: g.id, ...(name === "page" ? {} : { tab: name }) }}
            className={name === tab ? "ws-tab is-current" : "ws-tab"}
            current={name === tab}
          >
            {labels[name]}
          </RouteLink>
        ))}
      </nav>
      <div className="ws-game-body">
        <div className="ws-tab-content" data-tab={tab}>{content}</div>
        <ChecklistAside {...props} />
      </div>
    </>
  );
}
