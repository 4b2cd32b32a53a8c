// The signed-in shell: side panel with search and navigation, the main area
// with the current screen, and the consent question.
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";
import { app } from "../bridge/commands";
import type { AppInfo, SessionState } from "../bridge/records";
import { BackToTop, Button, EmberLine, Logo, Notice, SearchField, Tag } from "../components";
import { DownloadsPage } from "../screens/downloads/downloads_page";
import { InstalledSection } from "../screens/downloads/installed_section";
import { NotificationsPage } from "../screens/notifications/notifications_page";
import { SettingsPage } from "../screens/settings/settings_page";
import { activeCount, useInstallList, type InstallStore } from "../stores/install";
import type { NotificationsState } from "../stores/notifications";
import type { UpdateState } from "../stores/update";
import { useBundle } from "../i18n/context";
import type { Locale } from "../i18n/locales";
import type { ServiceMeta } from "./banner";
import { ConsentQuestion } from "./consent";
import { ConsoleProvider, StoreProvider, type ApiClient, type ConsoleHost, type NavigateOptions, type StoreHost } from "../navigation/hosts";
import { openServiceAddress } from "./open_address";
import { StoreScreen } from "../screens/store/store_screen";
import { CurationScreen } from "../screens/curation/curation_screen";
import { AdminScreen } from "../screens/admin/admin_screen";
import { BuildUploadPanel } from "../screens/workshop/upload_panel";
import { WorkshopScreen } from "../screens/workshop/workshop_screen";
import { RouteLink, routeLink } from "../navigation/route_link";
import { consoleArea, isConsoleRoute, isStoreRoute, routeKey, SHOWCASE, type Route } from "../navigation/routes";

export interface SignedInShellProps {
  info: AppInfo;
  session: SessionState;
  meta: ServiceMeta | null;
  api: ApiClient;
  installs: InstallStore;
  route: Route;
  navigate: (route: Route, options?: NavigateOptions) => void;
  notifications: NotificationsState;
  update: UpdateState;
  reloadSession: () => Promise<void>;
  signIn: () => void;
  signOut: () => void;
  changeLanguage: (locale: Locale) => void;
}

type StoreArea = "showcase" | "browse" | "library";

const SEARCH_ID = "cl-search-field";
// Browse's own search field.
const BROWSE_SEARCH_ID = "st-search";
const CURATION_ROLES = ["curator", "moderator", "admin"];
const ignore = () => undefined;

function NavLink({
  route,
  current,
  count,
  navigate,
  children,
}: {
  route: Route;
  current: boolean;
  count?: number;
  navigate: (route: Route) => void;
  children: ReactNode;
}) {
  const { fmt } = useBundle();
  return (
    <RouteLink route={route} navigate={navigate} className={current ? "cl-nav-link is-current" : "cl-nav-link"} current={current}>
      <span className="cl-nav-label">{children}</span>
      {count ? <Tag hot className="cl-count">{fmt.number(count)}</Tag> : null}
    </RouteLink>
  );
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

export function SignedInShell(props: SignedInShellProps) {
  const { info, session, meta, api, installs, route, navigate, notifications, update } = props;
  const b = useBundle();
  const nav = b.labels.NAV;
  const list = useInstallList(installs);
  const [search, setSearch] = useState("");

  // The store area last shown decides which entry a game page highlights.
  const lastArea = useRef<StoreArea>("browse");
  if (route.name === "showcase" || route.name === "browse" || route.name === "library") lastArea.current = route.name;

  const roles = session.user?.roles ?? session.last_user?.roles ?? [];
  const area = consoleArea(route);
  const storeCurrent = (name: StoreArea) => route.name === name || (route.name === "game" && lastArea.current === name);

  useEffect(() => {
    if (route.name === "browse") return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "/" || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
      if (isEditable(event.target)) return;
      event.preventDefault();
      const field = document.getElementById(SEARCH_ID);
      if (field instanceof HTMLInputElement) {
        field.focus();
        field.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [route.name]);

  // A search from the side panel hands the keyboard on to Browse's own field,
  // which then holds the text: Down reaches the results from there, where the
  // side field, emptied, led nowhere and a second Enter cleared the search.
  const searchHandOff = useRef(false);
  const submitSearch = (event: FormEvent) => {
    event.preventDefault();
    const q = search.trim();
    searchHandOff.current = true;
    navigate(q ? { name: "browse", query: { q } } : { name: "browse", query: {} });
    setSearch("");
  };
  useEffect(() => {
    if (!searchHandOff.current) return;
    searchHandOff.current = false;
    const field = document.getElementById(BROWSE_SEARCH_ID);
    if (route.name === "browse" && field && document.activeElement?.id === SEARCH_ID) field.focus();
  }, [route]);

  const simulated = meta ? meta.simulated : info.simulated;
  const storeHost = useMemo<StoreHost>(
    () => ({
      kind: "client",
      api,
      user: session.user ?? undefined,
      route: isStoreRoute(route) ? route : { name: "library" },
      navigate,
      openExternal: (address) => void openServiceAddress(address, info.local),
      signIn: props.signIn,
      emit: (name, eventProps, ids) => void app.track(name, ids?.game_id ?? null, eventProps),
      native: installs,
      webUrl: info.web_url,
      local: info.local,
      env: { env: info.build_env, simulated },
    }),
    [api, session.user, route, navigate, info, props.signIn, installs, simulated],
  );
  const consoleHost = useMemo<ConsoleHost>(
    () => ({
      kind: "client",
      api,
      user: session.user ?? undefined,
      route,
      navigate,
      refreshUser: () => props.reloadSession().catch(ignore),
      signIn: props.signIn,
      openPublic: (target) => {
        if (target.kind === "game") {
          navigate({ name: "game", slug: target.slug });
          return;
        }
        const base = info.web_url.replace(/\/+$/, "");
        openServiceAddress(`${base}/studio/${encodeURIComponent(target.slug)}`, info.local);
      },
      openExternal: (address) => void openServiceAddress(address, info.local),
      webUrl: info.web_url,
      env: { env: meta ? meta.env : null, simulated },
      emit: ignore,
      native: { BuildUpload: BuildUploadPanel },
    }),
    [api, session.user, route, navigate, info, props, meta, simulated],
  );

  let screen: ReactNode;
  if (route.name === "downloads") screen = <DownloadsPage store={installs} />;
  else if (route.name === "settings")
    screen = (
      <SettingsPage
        info={info}
        session={session}
        update={update}
        reloadSession={() => void props.reloadSession().catch(ignore)}
        signOut={props.signOut}
        changeLanguage={props.changeLanguage}
      />
    );
  else if (!session.online)
    screen = (
      <div className="cl-page cl-offline">
        <Notice
          tone="error"
          heading
          action={<Button size="sm" onClick={() => void props.reloadSession().catch(ignore)}>{b.t.launcher.offline.retry}</Button>}
        >
          {b.labels.ERRORS.unreachable}
        </Notice>
        <InstalledSection store={installs} title={b.t.launcher.offline.libraryTitle} lead={b.t.launcher.offline.libraryLead} />
      </div>
    );
  else if (route.name === "notifications")
    screen = <NotificationsPage state={notifications} openWorkshop={() => navigate({ name: "workshop.games" })} />;
  else if (isConsoleRoute(route))
    screen = (
      <ConsoleProvider host={consoleHost}>
        {consoleArea(route) === "curation" ? (
          <CurationScreen key={routeKey(route)} />
        ) : consoleArea(route) === "admin" ? (
          <AdminScreen key={routeKey(route)} />
        ) : (
          <WorkshopScreen key={routeKey(route)} />
        )}
      </ConsoleProvider>
    );
  else
    screen = (
      <StoreProvider host={storeHost}>
        <StoreScreen key={routeKey(route)} />
      </StoreProvider>
    );

  const showcase = routeLink(SHOWCASE, navigate);
  const account = session.user?.display_name || session.user?.email || session.last_user?.display_name || "";
  const unread = notifications.page?.unread_count ?? 0;

  return (
    <>
      <div className="cl-shell">
        <aside className="cl-side">
          <Logo href={showcase.href} onClick={showcase.onNavigate} />
          <form className="cl-search" onSubmit={submitSearch} title={b.t.ux.searchShortcut}>
            <SearchField
              id={SEARCH_ID}
              label={nav.search}
              landmark={nav.search}
              value={search}
              aria-keyshortcuts="/"
              onChange={(e) => setSearch(e.currentTarget.value)}
            />
          </form>
          <nav className="cl-nav" aria-label={b.t.launcher.mainNav}>
            <NavLink route={{ name: "showcase" }} current={storeCurrent("showcase")} navigate={navigate}>{nav.showcase}</NavLink>
            <NavLink route={{ name: "browse", query: {} }} current={storeCurrent("browse")} navigate={navigate}>{nav.browse}</NavLink>
            <NavLink route={{ name: "library" }} current={storeCurrent("library")} navigate={navigate}>{nav.library}</NavLink>
            <NavLink route={{ name: "downloads" }} current={route.name === "downloads"} count={activeCount(list)} navigate={navigate}>
              {nav.downloads}
            </NavLink>
            <NavLink route={{ name: "notifications" }} current={route.name === "notifications"} count={unread} navigate={navigate}>
              {b.t.publishAccess.notifications.label}
            </NavLink>
            <hr className="cl-rule" />
            <NavLink route={{ name: "workshop.games" }} current={area === "workshop"} navigate={navigate}>{nav.workshop}</NavLink>
            {roles.some((r) => CURATION_ROLES.includes(r)) && (
              <NavLink route={{ name: "curation.queue" }} current={area === "curation"} navigate={navigate}>{nav.curation}</NavLink>
            )}
            {roles.includes("admin") && (
              <NavLink route={{ name: "admin.overview" }} current={area === "admin"} navigate={navigate}>{b.t.admin.title}</NavLink>
            )}
          </nav>
          <div className="cl-side-foot">
            <NavLink route={{ name: "settings" }} current={route.name === "settings"} navigate={navigate}>{nav.settings}</NavLink>
            <p className="cl-account" title={session.user?.email}>{account}</p>
            <Button variant="ghost" size="sm" onClick={props.signOut}>{nav.signOut}</Button>
          </div>
        </aside>
        <main className="cl-main" id="main" tabIndex={-1}>
          <EmberLine />
          {screen}
          <BackToTop label={b.t.ux.backToTop} scrollElementId="main" focusElementId="main" />
        </main>
      </div>
      <ConsentQuestion open={!session.consent_asked} reloadSession={props.reloadSession} />
    </>
  );
}
