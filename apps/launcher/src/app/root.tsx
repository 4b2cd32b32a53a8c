// The page's root: keeps the shell state (route, notices, service metadata,
// notifications, self-update, the session from its store), subscribes to the
// back end's events and shows the sign-in view or the signed-in shell.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { createApiClient, type ApiClient } from "../api/client";
import { subscribe } from "../bridge/bridge";
import { app } from "../bridge/commands";
import { errorText } from "../bridge/ui_error";
import { bundle } from "../i18n/bundle";
import { BundleProvider, useBundle } from "../i18n/context";
import { forcedLocale, type LocaleController } from "../i18n/locale_controller";
import type { Locale } from "../i18n/locales";
import { UpdateViews } from "../screens/client_update/update_views";
import { InstalledSection } from "../screens/downloads/installed_section";
import { SignInView } from "../screens/sign_in/sign_in_view";
import { createInstallStore, type InstallStore } from "../stores/install";
import { ActionFailureProvider, useNotices } from "../stores/notices";
import { useNotifications } from "../stores/notifications";
import { useSession } from "../stores/session";
import { useUpdateState } from "../stores/update";
import { Banner, NoticeRegion } from "./frame";
import { openInBrowser } from "./open_address";
import type { NavigateOptions } from "../navigation/hosts";
import { isSlug, parseRoute, routeHref, SHOWCASE, type Route } from "../navigation/routes";
import { SignedInShell } from "./shell";
import type { ServiceMeta } from "./banner";
import "./shell.css";

export interface RootProps {
  locales: LocaleController;
  installs?: InstallStore;
}

const ignore = () => undefined;

// The dock (the update notice and the notices) stands over the bottom of the
// window, and an error notice stands there until it is dismissed: the page
// ends with as much room as the dock takes, so that what lies under it (the
// sign-in view's installed games, a screen's last row) can be scrolled clear,
// and a control that takes the focus is scrolled into view above it.
function dockRoom(docked: HTMLDivElement | null): (() => void) | undefined {
  // On the document: its own scrolling (the sign-in view's) reads it there.
  const frame = document.documentElement;
  if (!docked || typeof ResizeObserver === "undefined") return undefined;
  const measure = () => {
    // Its height and its distance from the window's bottom edge, not its place
    // on the screen: while the page is revealed (across a sign-out too) the
    // reveal's scale on an ancestor places the dock against that ancestor,
    // below the window, and the observer hears nothing when the reveal ends.
    const room = docked.offsetHeight > 0 ? docked.offsetHeight + (parseFloat(getComputedStyle(docked).bottom) || 0) : 0;
    frame.style.setProperty("--cl-dock-room", `${Math.max(0, Math.ceil(room))}px`);
  };
  const watch = new ResizeObserver(measure);
  watch.observe(docked);
  window.addEventListener("resize", measure);
  // The room stays when this dock goes: the one drawn in its place (the root
  // draws its frame anew across a sign-out) has measured itself already.
  return () => {
    watch.disconnect();
    window.removeEventListener("resize", measure);
  };
}

// The main area scrolls by itself, so the browser's own restoring of scroll
// positions does not reach it: the position is kept in the history entry when
// a navigation leaves it, and put back when Back or Forward returns to it.
function rememberScroll(): void {
  const main = document.getElementById("main");
  if (!main) return;
  const state: unknown = history.state;
  const kept = state && typeof state === "object" ? state : {};
  history.replaceState({ ...kept, mainScroll: main.scrollTop }, "");
}

// The screen may still be filling in: the position is tried again on the next
// frames until the content is tall enough, for about a second at most, and
// given up as soon as the user scrolls.
function restoreScroll(): () => void {
  const state: unknown = history.state;
  const target = state && typeof state === "object" ? (state as { mainScroll?: unknown }).mainScroll : undefined;
  if (typeof target !== "number" || target <= 0) return () => undefined;
  let frame = 0;
  let handle = 0;
  const cancel = () => {
    cancelAnimationFrame(handle);
    window.removeEventListener("wheel", cancel, true);
    window.removeEventListener("keydown", cancel, true);
    window.removeEventListener("pointerdown", cancel, true);
  };
  const attempt = () => {
    const main = document.getElementById("main");
    if (main) {
      main.scrollTop = target;
      if (Math.abs(main.scrollTop - target) < 1) return cancel();
    }
    if (++frame < 60) handle = requestAnimationFrame(attempt);
    else cancel();
  };
  window.addEventListener("wheel", cancel, true);
  window.addEventListener("keydown", cancel, true);
  window.addEventListener("pointerdown", cancel, true);
  handle = requestAnimationFrame(attempt);
  return cancel;
}

function currentRoute(): Route {
  return parseRoute(typeof location === "undefined" ? "" : location.hash);
}

export function Root({ locales, installs: givenStore }: RootProps) {
  const locale = useSyncExternalStore(
    (cb) => locales.subscribe(cb),
    () => locales.locale,
  );
  const installs = useMemo(() => givenStore ?? createInstallStore(), [givenStore]);
  const b = bundle(locale);

  const {
    phase, info, session, waiting, signInPage, signInError, told, signedOutWhy, retryStart, reloadSession, signIn,
    cancelSignIn, devSignIn,
  } = useSession();
  const [meta, setMeta] = useState<ServiceMeta | null>(null);
  const [route, setRoute] = useState<Route>(currentRoute);
  const notices = useNotices();
  const update = useUpdateState();

  useEffect(() => {
    locales.setForced(forcedLocale(info?.forced_locale, session?.user?.locale));
  }, [locales, info?.forced_locale, session?.user?.locale]);

  const navigate = useCallback((next: Route, options: NavigateOptions = {}) => {
    const href = routeHref(next);
    if (options.replace) history.replaceState(null, "", href);
    else {
      rememberScroll();
      history.pushState(null, "", href);
    }
    setRoute(parseRoute(href));
    if (!options.replace) {
      window.scrollTo(0, 0);
      document.getElementById("main")?.scrollTo(0, 0);
    }
  }, []);

  useEffect(() => {
    let stop = () => undefined as void;
    const onHash = () => {
      setRoute(currentRoute());
      stop();
      stop = restoreScroll();
    };
    window.addEventListener("hashchange", onHash);
    return () => {
      stop();
      window.removeEventListener("hashchange", onHash);
    };
  }, []);

  // The handlers of the back end's events read the latest functions through
  // this reference, so the subscriptions are made once.
  const handlers = useRef({ navigate, addNotice: notices.add });
  handlers.current = { navigate, addNotice: notices.add };

  useEffect(() => {
    let live = true;
    const offs: Array<() => void> = [];
    const keep = (pending: Promise<() => void>) =>
      pending.then((off) => (live ? offs.push(off) : off()), ignore);
    installs.refresh().catch(ignore);
    keep(subscribe("installs-changed", () => void installs.refresh().catch(ignore)));
    keep(
      subscribe("notice", (event) => {
        const n = event.payload;
        if (!n || !n.message) return;
        const message = n.message;
        const game = n.game_id;
        if (n.level !== "error") {
          handlers.current.addNotice({ level: "info", message, game });
          return;
        }
        // A failed action is shown beside its control; its notice would say it
        // twice. Any other failure stands in for the earlier one about its game.
        installs
          .answersNotice(message)
          .then((answered) => {
            if (!answered && live) handlers.current.addNotice({ level: "error", message, game });
          })
          .catch(ignore);
      }),
    );
    keep(
      subscribe("deep-link", (event) => {
        app.takePendingLink().catch(ignore);
        // The slug comes from outside the page: only a well-formed one opens a game page.
        const slug = event.payload?.slug;
        if (isSlug(slug)) handlers.current.navigate({ name: "game", slug });
      }),
    );
    app.takePendingLink().then((slug) => {
      if (live && isSlug(slug)) handlers.current.navigate({ name: "game", slug }, { replace: true });
    }, ignore);
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, [installs]);

  const apiUrl = info?.api_url;
  // A token the service refused sends the back end to look at the session:
  // its own request meets the same refusal and renews the sign-in, or ends
  // the session the window shows. One look at a time, for the requests a
  // refused token fails come in bunches.
  const refusedLook = useRef<Promise<void> | null>(null);
  const api = useMemo<ApiClient | null>(() => {
    if (apiUrl === undefined) return null;
    const onTokenRefused = () => {
      refusedLook.current ??= reloadSession()
        .catch(ignore)
        .finally(() => {
          refusedLook.current = null;
        });
    };
    return createApiClient({ baseUrl: apiUrl, getToken: () => app.accessToken(), onTokenRefused });
  }, [apiUrl, reloadSession]);

  const online = session?.online ?? false;
  useEffect(() => {
    if (!api || !online || meta) return;
    let live = true;
    api.meta().then((m) => live && setMeta({ env: m.env, simulated: m.simulated }), ignore);
    return () => {
      live = false;
    };
  }, [api, online, meta]);

  const notifications = useNotifications(api, Boolean(session?.signed_in && session.online));

  const signOut = useCallback(() => {
    app.signOut().then(
      async () => {
        await reloadSession().catch(ignore);
        navigate(SHOWCASE, { replace: true });
      },
      (failure: unknown) => {
        // The back end kept the account: say so, and show the session it kept.
        notices.add({ level: "error", text: errorText(bundle(locales.locale), failure) });
        reloadSession().catch(ignore);
      },
    );
  }, [reloadSession, navigate, notices, locales]);
  const changeLanguage = useCallback(
    (next: Locale) => {
      locales.pick(next);
      if (api && session?.signed_in && session.online) api.account.update({ locale: next }).catch(ignore);
    },
    [locales, api, session?.signed_in, session?.online],
  );
  const reportFailure = useCallback(
    (failure: unknown) => notices.add({ level: "error", text: errorText(bundle(locales.locale), failure) }),
    [notices, locales],
  );

  if (phase.state === "loading" || (phase.state === "ready" && (!info || !session))) return null;
  if (phase.state === "failed") {
    return (
      <BundleProvider value={b}>
        <StartFailed error={phase.error} retry={retryStart} />
      </BundleProvider>
    );
  }
  const readyInfo = info!;
  const readySession = session!;
  const retry = () => void reloadSession().catch(ignore);
  const signInText =
    signInError === null ? null : "failure" in signInError ? errorText(b, signInError.failure) : b.t.launcher.signIn.failed;

  return (
    <BundleProvider value={b}>
      <ActionFailureProvider value={reportFailure}>
        <div className={readySession.signed_in ? "cl-root is-shell" : "cl-root"} data-ready="true">
          <Banner info={readyInfo} meta={meta} />
          {readySession.signed_in ? (
            <SignedInShell
              info={readyInfo}
              session={readySession}
              meta={meta}
              api={api!}
              installs={installs}
              route={route}
              navigate={navigate}
              notifications={notifications}
              update={update}
              reloadSession={reloadSession}
              signIn={signIn}
              signOut={signOut}
              changeLanguage={changeLanguage}
            />
          ) : (
            <SignInView
              info={readyInfo}
              session={readySession}
              serviceSimulated={meta?.simulated}
              waiting={waiting}
              page={signInPage}
              error={signInText ?? (signedOutWhy === null ? null : errorText(b, signedOutWhy))}
              errorKey={told}
              installed={<InstalledSection store={installs} title={b.t.launcher.signIn.installedTitle} />}
              signIn={signIn}
              cancel={cancelSignIn}
              devSignIn={devSignIn}
              retry={retry}
              open={openInBrowser}
            />
          )}
          <div className="cl-dock" ref={dockRoom}>
            <UpdateViews state={update} />
            <NoticeRegion notices={notices} />
          </div>
        </div>
      </ActionFailureProvider>
    </BundleProvider>
  );
}

function StartFailed({ error, retry }: { error: unknown; retry: () => void }) {
  const b = useBundle();
  return (
    <main className="cl-root cl-start-failed" role="alert">
      <p className="vx-heading">{b.t.store.genericError}</p>
      <p className="vx-muted">{errorText(b, error)}</p>
      <button type="button" className="vx-btn vx-btn-primary" onClick={retry}>
        {b.t.store.retry}
      </button>
    </main>
  );
}
