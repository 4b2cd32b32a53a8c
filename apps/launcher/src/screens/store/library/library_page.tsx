// The Library: installed games, owned games and the wishlist, with a filter
// and a sort kept as a view preference.
import { useId, useState, useSyncExternalStore, type ReactNode } from "react";
import { describeError } from "../../../api/describe_error";
import { useResource } from "../../../api/use_resource";
import { fillUser, isolated, UserText, USER_MARK } from "../../../components/user_text";
import { useStoreHost } from "../../../navigation/hosts";
import { routeLink } from "../../../navigation/route_link";
import type { LibraryTab } from "../../../navigation/routes";
import {
  Button, EmptyState, ExternalLink, Field, keepFocusInRow, Notice, readPreference, Row, RowSkeletons, Select, TabPanel, Tabs, TextInput, writePreference,
} from "../../../components";
import { useBundle } from "../../../i18n/context";
import type { GameSummary } from "../../../schemas/store";
import { ActionsMenu } from "../actions/actions_menu";
import { InstallButton } from "../actions/install_button";
import { CallError } from "../shared";
import { webPage } from "../slug_text";
import { LIBRARY_SORTS, matchesFilter, sortOwned, type LibrarySort, type OwnedGame } from "./library_sort";

const TABS: readonly LibraryTab[] = ["installed", "owned", "wishlist"];

function useGameLink(game: GameSummary) {
  const host = useStoreHost();
  return routeLink({ name: "game", slug: game.slug }, host.navigate);
}

function OwnedRow({ owned, onError }: { owned: OwnedGame; onError: (text: string | null) => void }) {
  const b = useBundle();
  const { entry, playtime } = owned;
  const game = entry.game;
  const ref = { id: game.id, slug: game.slug, title: game.title };
  const subtitle =
    playtime <= 0
      ? b.labels.LIBRARY.neverPlayed
      : b.fmt.playtime(playtime) + (entry.last_played_at ? ` · ${b.fmt.lastPlayed(entry.last_played_at)}` : "");
  return (
    <Row
      title={game.title}
      link={useGameLink(game)}
      thumbnail={game.cover_url ?? ""}
      subtitle={subtitle}
      meta={
        <span className="st-row-actions">
          <InstallButton game={ref} channel="stable" size="sm" onError={onError} />
          <ActionsMenu game={ref} channel="stable" storePage onError={onError} />
        </span>
      }
    />
  );
}

function DemoRow({ game, onError }: { game: GameSummary; onError: (text: string | null) => void }) {
  const b = useBundle();
  const ref = { id: game.id, slug: game.slug, title: game.title };
  return (
    <Row
      title={game.title}
      link={useGameLink(game)}
      thumbnail={game.cover_url ?? ""}
      subtitle={b.t.store.library.demo}
      meta={
        <span className="st-row-actions">
          <ActionsMenu game={ref} channel="demo" onError={onError} />
        </span>
      }
    />
  );
}

function WishlistRow({ game, onRemoved, onError }: { game: GameSummary; onRemoved: () => void; onError: (text: string | null) => void }) {
  const host = useStoreHost();
  const b = useBundle();
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    onError(null);
    try {
      await host.api.wishlist.remove(game.id);
      onRemoved();
    } catch (failure) {
      setBusy(false);
      onError(describeError(failure, b));
    }
  };
  return (
    <div className="st-wish">
      <Row
        title={game.title}
        link={useGameLink(game)}
        thumbnail={game.cover_url ?? ""}
        subtitle={
          <>
            <ExternalLink href={webPage(host.webUrl, "/studio/", game.studio.slug)} local={host.local} open={host.openExternal}>
              <UserText>{game.studio.name}</UserText>
            </ExternalLink>
            {" · "}
            <UserText>{game.genre}</UserText>
          </>
        }
        meta={
          <span className="st-row-actions">
            <span className="vx-numeric st-price">{b.fmt.price(game.price_cents, game.currency)}</span>
            <Button
              size="sm"
              variant="ghost"
              busy={busy}
              aria-label={b.t.store.game.actionFor(b.t.store.library.removeFromWishlist, isolated(game.title))}
              onClick={(event) => {
                // The row goes once the service agrees: focus moves on to the next
                // row's Remove, else to the Wishlist tab.
                keepFocusInRow(event.currentTarget, ".st-wish", () => [document.getElementById("st-library-tab-wishlist")]);
                void remove();
              }}
            >{b.t.store.library.removeFromWishlist}</Button>
          </span>
        }
      />
    </div>
  );
}

export function LibraryPage() {
  const host = useStoreHost();
  const b = useBundle();
  const id = useId();
  const tab: LibraryTab = (host.route.name === "library" && "tab" in host.route && host.route.tab) || "installed";
  const library = useResource(() => host.api.library.list(), [host.api, host.user?.id]);
  const wishlist = useResource(() => host.api.wishlist.list(), [host.api, host.user?.id]);
  // Every change of the install store redraws the screen.
  useSyncExternalStore((listener) => host.native.subscribe(listener), () => host.native.list());
  const [sort, setSort] = useState<LibrarySort>(() => readPreference("library.sort", LIBRARY_SORTS, "recent"));
  const [filter, setFilter] = useState("");
  const [rowError, setRowError] = useState<string | null>(null);
  const onRowError = (text: string | null) => setRowError(text);

  const native = host.native;
  const installedOn = (gameId: string, channel: string) => native.getInstallState(gameId, channel).status !== "not_installed";
  const owned: OwnedGame[] = (library.data?.items ?? []).map((entry) => ({
    entry,
    playtime: entry.playtime_seconds + native.localPlaytimeSeconds(entry.game.id),
  }));
  const ownedIds = new Set(owned.map((o) => o.entry.game.id));
  const sorted = sortOwned(owned, sort, b.locale);
  const installedOwned = sorted.filter((o) => installedOn(o.entry.game.id, "stable"));
  const demos = (wishlist.data?.items ?? []).filter((g) => g.has_demo && !ownedIds.has(g.id) && installedOn(g.id, "demo"));
  const wishes = wishlist.data?.items ?? [];

  const t = b.t.store.library;
  const u = b.t.ux.library;
  const goShowcase = <Button variant="primary" onClick={() => host.navigate({ name: "showcase" })}>{b.labels.LIBRARY.goToShowcase}</Button>;
  const changeTab = (next: string) => {
    setFilter("");
    host.navigate({ name: "library", tab: next as LibraryTab }, { replace: true });
  };

  const counts: Record<LibraryTab, number | undefined> = {
    installed: library.data && wishlist.data ? installedOwned.length + demos.length : library.data ? installedOwned.length : undefined,
    owned: library.data ? owned.length : undefined,
    wishlist: wishlist.data ? wishes.length : undefined,
  };

  const toolsBar = (total: number, shown: number, withSort: boolean) =>
    total < 2 ? null : (
      <div className="st-tools">
        <Field id={`${id}-filter`} label={u.filter} hideLabel>
          <TextInput
            type="search"
            value={filter}
            placeholder={u.filter}
            onChange={(e) => setFilter(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                setFilter("");
              }
            }}
          />
        </Field>
        {withSort && (
          <Field id={`${id}-sort`} label={u.sort}>
            <Select
              value={sort}
              onChange={(e) => {
                const value = e.currentTarget.value as LibrarySort;
                setSort(value);
                writePreference("library.sort", value);
              }}
            >
              {LIBRARY_SORTS.map((s) => <option key={s} value={s}>{u.sorts[s]}</option>)}
            </Select>
          </Field>
        )}
        {filter.trim() !== "" && <span className="vx-small vx-muted vx-numeric">{u.shown(b.fmt.number(shown), b.fmt.number(total))}</span>}
      </div>
    );

  const noMatch = (
    <EmptyState
      title={fillUser(u.noMatch(USER_MARK), filter.trim())}
      action={<Button onClick={() => setFilter("")}>{u.clearFilter}</Button>}
    />
  );

  const rows = (items: ReactNode[]) => <div className="st-rows vx-enter-list">{items}</div>;

  let panel: ReactNode;
  if (tab === "wishlist") {
    if (!wishlist.data) panel = wishlist.error && !wishlist.loading ? <CallError error={wishlist.error} retry={wishlist.reload} /> : <RowSkeletons />;
    else if (wishes.length === 0) panel = <EmptyState title={t.wishlistEmpty} action={goShowcase} />;
    else {
      const shown = wishes.filter((g) => matchesFilter(filter, g));
      panel = (
        <>
          {toolsBar(wishes.length, shown.length, false)}
          {shown.length === 0
            ? noMatch
            : rows(shown.map((g) => (
                <WishlistRow key={g.id} game={g} onError={onRowError} onRemoved={() => wishlist.setData((d) => d && { items: d.items.filter((x) => x.id !== g.id) })} />
              )))}
        </>
      );
    }
  } else if (!library.data || (tab === "installed" && !wishlist.data && !wishlist.error)) {
    const failed = library.error && !library.loading && !library.data;
    panel = failed ? <CallError error={library.error} retry={library.reload} /> : <RowSkeletons />;
  } else if (tab === "owned") {
    if (owned.length === 0) panel = <EmptyState title={b.labels.LIBRARY.empty} action={goShowcase} />;
    else {
      const shown = sorted.filter((o) => matchesFilter(filter, o.entry.game));
      panel = (
        <>
          {toolsBar(owned.length, shown.length, true)}
          {shown.length === 0 ? noMatch : rows(shown.map((o) => <OwnedRow key={o.entry.game.id} owned={o} onError={onRowError} />))}
        </>
      );
    }
  } else {
    const total = installedOwned.length + demos.length;
    if (total === 0) {
      panel =
        owned.length === 0 ? (
          <EmptyState title={t.nothingInstalled} action={goShowcase} />
        ) : (
          <EmptyState
            title={t.nothingInstalled}
            text={t.nothingInstalledHint}
            action={<Button variant="primary" onClick={() => changeTab("owned")}>{b.labels.LIBRARY.tabs.owned}</Button>}
          />
        );
    } else {
      const shownOwned = installedOwned.filter((o) => matchesFilter(filter, o.entry.game));
      const shownDemos = demos.filter((g) => matchesFilter(filter, g));
      const shown = shownOwned.length + shownDemos.length;
      panel = (
        <>
          {toolsBar(total, shown, true)}
          {wishlist.error && !wishlist.data && <CallError error={wishlist.error} retry={wishlist.reload} />}
          {shown === 0
            ? noMatch
            : rows([
                ...shownOwned.map((o) => <OwnedRow key={o.entry.game.id} owned={o} onError={onRowError} />),
                ...shownDemos.map((g) => <DemoRow key={`demo:${g.id}`} game={g} onError={onRowError} />),
              ])}
        </>
      );
    }
  }

  return (
    <div className="st-page st-library" data-screen="library">
      <h1 className="vx-title">{t.heading}</h1>
      {rowError && <Notice tone="error">{rowError}</Notice>}
      <Tabs
        label={t.heading}
        idPrefix="st-library"
        value={tab}
        onChange={changeTab}
        items={TABS.map((id) => ({
          id,
          label: b.labels.LIBRARY.tabs[id],
          ...(counts[id] !== undefined ? { count: b.fmt.number(counts[id]!) } : {}),
        }))}
      />
      {TABS.map((id) => (
        <TabPanel key={id} idPrefix="st-library" id={id} active={id === tab}>
          {panel}
        </TabPanel>
      ))}
    </div>
  );
}
