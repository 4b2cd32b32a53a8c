// The game page: everything about one game, with its buy, install and play
// controls, the wishlist, the report and the link to share.
import { useEffect, useRef, useState } from "react";
import { ApiError } from "../../api/errors";
import { useResource } from "../../api/use_resource";
import { useStoreHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { Badge, Button, copyText, Cover, ExternalLink, RecipeTable, LoadingPlaceholder, Notice, NumberStamp, TableWrap } from "../../components";
import { fillUser, isolated, UserText, USER_MARK } from "../../components/user_text";
import { useBundle } from "../../i18n/context";
import type { GameDetail } from "../../schemas/store";
import { CLIENT_PLATFORM } from "../../schemas/values";
import { Acquire } from "./actions/acquire";
import { ActionsMenu } from "./actions/actions_menu";
import { ReportDialog } from "./actions/report_dialog";
import { paletteStyle } from "./palette";
import { CallError, paragraphs } from "./shared";
import { takeReferrer } from "./referrer";
import { slugText, versionText, webPage } from "./slug_text";

export const COPY_MESSAGE_MS = 4000;

function Unavailable({ slug }: { slug: string }) {
  const host = useStoreHost();
  const b = useBundle();
  const text = slugText(slug);
  return (
    <Notice
      tone="error"
      heading
      action={
        <span className="st-notice-actions">
          {text && (
            <Button size="sm" onClick={() => host.navigate({ name: "browse", query: { q: text } })}>{fillUser(b.t.ux.searchFor(USER_MARK), text)}</Button>
          )}
          <Button size="sm" variant="ghost" onClick={() => host.navigate({ name: "showcase" })}>{b.t.store.game.back}</Button>
        </span>
      }
    >
      {b.labels.ERRORS.unavailable}
    </Notice>
  );
}

function GameSkeleton() {
  const b = useBundle();
  return (
    <div className="st-game-skeleton" role="status" aria-label={b.t.store.loading}>
      <LoadingPlaceholder className="st-skeleton-wide" />
      <LoadingPlaceholder height={36} width="50%" />
      <LoadingPlaceholder height={16} width="70%" />
    </div>
  );
}

function SecurityBadge({ status }: { status: GameDetail["channels"][number]["scan_status"] }) {
  const b = useBundle();
  return (
    <Badge tone={status === "passed" ? "velmarix" : "neutral"} icon={status === "passed"} className="st-security">
      {b.labels.securityBadge(status)}
    </Badge>
  );
}

function Sections({ game }: { game: GameDetail }) {
  const b = useBundle();
  const s = b.labels.GAME_PAGE.sections;
  const g = b.t.store.game;
  const recipe = game.recipe;
  const recipeFacts = [
    recipe.team_size ? g.recipe.team(recipe.team_size) : null,
    recipe.time_spent_hours ? g.recipe.hours(b.fmt.number(recipe.time_spent_hours)) : null,
  ].filter((x): x is string => x !== null);
  const story = paragraphs(recipe.story);
  const emptyRecipe = recipe.entries.length === 0 && story.length === 0 && recipeFacts.length === 0;
  const byPosition = (kind: string) => game.media.filter((m) => m.kind === kind).sort((x, y) => x.position - y.position);
  const shots = byPosition("screenshot");
  const clips = byPosition("clip");
  const about = paragraphs(game.about);
  const rating = [...game.content_rating.descriptors, ...(game.content_rating.note ? [game.content_rating.note] : [])];
  return (
    <>
      <section className="st-section" aria-labelledby="st-recipe">
        <h2 id="st-recipe" className="vx-heading">{s.recipe}</h2>
        {emptyRecipe ? (
          <p className="vx-muted">{g.recipe.empty}</p>
        ) : (
          <>
            <p className="vx-muted">{g.recipe.intro}</p>
            {recipe.entries.length > 0 && <TableWrap label={`${s.recipe} · ${game.title}`}><RecipeTable entries={recipe.entries} /></TableWrap>}
            {recipeFacts.length > 0 && <p className="st-recipe-facts">{recipeFacts.join(" · ")}</p>}
            {story.length > 0 && (
              <div className="st-story">
                <h3 className="vx-subheading">{g.recipe.story}</h3>
                {story.map((p, i) => <p key={i} className="vx-user-block">{p}</p>)}
              </div>
            )}
          </>
        )}
      </section>
      <section className="st-section" aria-labelledby="st-shots">
        <h2 id="st-shots" className="vx-heading">{s.screenshots}</h2>
        {shots.length === 0 ? (
          <p className="vx-muted">{g.noScreenshots}</p>
        ) : (
          <ul className="st-shots">
            {shots.map((shot, i) => (
              <li key={shot.id}>
                <img src={shot.url} alt={g.screenshot(b.fmt.number(i + 1), game.title)} width={1232} height={706} loading="lazy" decoding="async" />
              </li>
            ))}
          </ul>
        )}
      </section>
      {clips.length > 0 && (
        <section className="st-section" aria-labelledby="st-clips">
          <h2 id="st-clips" className="vx-heading">{s.rawGameplay}</h2>
          <ul className="st-shots">
            {clips.map((clip) => (
              <li key={clip.id}>
                <video src={clip.url} controls preload="none" width={1232} height={706} />
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className="st-section" aria-labelledby="st-about">
        <h2 id="st-about" className="vx-heading">{s.about}</h2>
        {about.length === 0 ? <p className="vx-muted">{g.noAbout}</p> : about.map((p, i) => <p key={i} className="vx-user-block">{p}</p>)}
        {rating.length > 0 && (
          <p className="st-rating">
            <strong>{g.facts.rating}</strong>{b.fmt.labelled("", rating.join(", "))}
          </p>
        )}
      </section>
      <section className="st-section" aria-labelledby="st-updates">
        <h2 id="st-updates" className="vx-heading">{s.updates}</h2>
        {game.channels.length === 0 ? (
          <p className="vx-muted">{g.updates.none}</p>
        ) : (
          <ul className="st-updates">
            {game.channels.map((c) => (
              <li key={`${c.name}:${c.platform}`}>
                <p className="st-update-line vx-numeric">
                  {`${b.labels.CHANNEL_LABELS[c.name]} · ${versionText(c.version)} · ${b.fmt.bytes(c.download_size)}`}
                </p>
                <p className="vx-muted vx-small">
                  {b.fmt.labelled(g.updates.installed, `${b.fmt.bytes(c.install_size)} · ${b.labels.securityBadge(c.scan_status)}`)}
                </p>
              </li>
            ))}
          </ul>
        )}
      </section>
    </>
  );
}

function GameView({ game, reloadKey }: { game: GameDetail; reloadKey: string }) {
  const host = useStoreHost();
  const b = useBundle();
  const g = b.t.store.game;
  const [owned, setOwned] = useState(game.owned === true);
  const [wishlisted, setWishlisted] = useState(game.wishlisted === true);
  const [wishBusy, setWishBusy] = useState(false);
  const [wishError, setWishError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [reporting, setReporting] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);

  useEffect(() => {
    setOwned(game.owned === true);
    setWishlisted(game.wishlisted === true);
  }, [reloadKey]);

  useEffect(() => {
    if (copied === null) return;
    const timer = setTimeout(() => setCopied(null), COPY_MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const toggleWishlist = async () => {
    setWishBusy(true);
    setWishError(null);
    try {
      if (wishlisted) await host.api.wishlist.remove(game.id);
      else await host.api.wishlist.add(game.id);
      setWishlisted(!wishlisted);
    } catch {
      setWishError(g.wishlistError);
    } finally {
      setWishBusy(false);
    }
  };

  const copyLink = async () => {
    const ok = await copyText(webPage(host.webUrl, "/g/", game.slug));
    setCopied(ok ? b.t.ux.linkCopied : b.t.ux.copyFailed);
  };

  const ref = { id: game.id, slug: game.slug, title: game.title };
  const stable = game.channels.find((c) => c.name === "stable");
  const studioAddress = webPage(host.webUrl, "/studio/", game.studio.slug);
  const serial = [
    game.velmarix_no !== null ? `No. ${b.fmt.padNo(game.velmarix_no)}` : null,
    game.batch_no !== null ? b.fmt.batchTitle(game.batch_no) : null,
  ].filter((x): x is string => x !== null);
  const style = paletteStyle(game.palette);

  return (
    <div className={style ? "st-page st-game has-palette" : "st-page st-game"} style={style ?? undefined} data-screen="game">
      <header className="st-game-head">
        <div className="st-game-art">
          <Cover src={game.cover_url} alt={g.keyArt(isolated(game.title))} shape="wide" loading="eager" priority placeholder={game.title} />
          {game.velmarix_no !== null && <NumberStamp number={game.velmarix_no} size="lg" struck />}
        </div>
        <div className="st-game-intro">
          <h1 className="vx-display st-game-title vx-user-block">{game.title}</h1>
          <p className="st-game-short vx-user-block">{game.short_description}</p>
          <div className="st-game-actions">
            <Acquire game={game} owned={owned} onAcquired={() => setOwned(true)} onError={setActionError} />
            {owned && <ActionsMenu game={ref} channel="stable" onError={setActionError} />}
          </div>
          {actionError && <Notice tone="error">{actionError}</Notice>}
          {owned && <p className="st-owned vx-small">{g.owned}</p>}
          <p className="st-serial vx-small vx-muted">
            {serial.map((part) => `${part} · `).join("")}
            <ExternalLink href={studioAddress} local={host.local} open={host.openExternal}>
              {fillUser(b.labels.GAME_PAGE.by(USER_MARK), game.studio.name)}
            </ExternalLink>
            {game.platforms.includes(CLIENT_PLATFORM) && ` · ${b.t.store.windows}`}
          </p>
        </div>
      </header>
      <dl className="st-facts">
        <div>
          <dt>{g.facts.session}</dt>
          <dd className="vx-numeric">{g.facts.minutes(b.fmt.number(game.session_minutes))}</dd>
        </div>
        <div>
          <dt>{g.facts.genre}</dt>
          <dd>
            <RouteLink route={{ name: "browse", query: { genre: game.genre } }} title={g.genreSearch(isolated(game.genre))}>
              <UserText>{game.genre}</UserText>
            </RouteLink>
          </dd>
        </div>
        <div>
          <dt>{g.facts.modes}</dt>
          <dd>{game.modes.map((m) => b.labels.BROWSE.modes[m]).join(", ")}</dd>
        </div>
        {game.released_at && (
          <div>
            <dt>{g.facts.released}</dt>
            <dd>{b.fmt.date(game.released_at)}</dd>
          </div>
        )}
      </dl>
      {stable && <SecurityBadge status={stable.scan_status} />}
      <div className="st-secondary">
        <Button
          variant="quiet"
          size="sm"
          busy={wishBusy}
          aria-pressed={wishlisted}
          onClick={() => void toggleWishlist()}
        >
          {wishlisted ? b.labels.GAME_PAGE.inWishlist : b.labels.GAME_PAGE.addToWishlist}
        </Button>
        <Button variant="ghost" size="sm" onClick={() => setReporting(true)}>{b.labels.GAME_PAGE.report}</Button>
        <Button variant="ghost" size="sm" onClick={() => void copyLink()}>{b.t.ux.copyLink}</Button>
        {copied && <span className="st-copied vx-small" role="status">{copied}</span>}
      </div>
      {wishError && <Notice tone="error">{wishError}</Notice>}
      <Sections game={game} />
      <ReportDialog game={ref} open={reporting} onClose={() => setReporting(false)} />
    </div>
  );
}

export function GamePage() {
  const host = useStoreHost();
  const slug = host.route.name === "game" ? host.route.slug : "";
  const game = useResource(() => host.api.store.game(slug), [host.api, host.user?.id, slug]);
  const viewed = useRef(new Set<string>());

  useEffect(() => {
    const data = game.data;
    if (!data || viewed.current.has(data.id)) return;
    viewed.current.add(data.id);
    host.emit("game.viewed", { ...takeReferrer(data.slug) }, { game_id: data.id });
  }, [game.data?.id]);

  if (!game.data) {
    if (game.error && !game.loading) {
      const notFound = game.error instanceof ApiError && game.error.status === 404;
      return (
        <div className="st-page st-game" data-screen="game">
          {notFound ? <Unavailable slug={slug} /> : <CallError heading error={game.error} retry={game.reload} />}
        </div>
      );
    }
    return (
      <div className="st-page st-game" data-screen="game">
        <GameSkeleton />
      </div>
    );
  }
  return <GameView game={game.data} reloadKey={`${host.user?.id ?? ""}:${game.data.id}`} />;
}
