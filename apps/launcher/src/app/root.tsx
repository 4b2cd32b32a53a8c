// The page's root: loads the application info and the session, keeps the
// shell state (route, notices, sign-in wait, service metadata, notifications,
// self-update), subscribes to the back end's events and shows the sign-in view
// or the signed-in shell.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { createApiClient } from "../api/client";
import { subscribe } from "../bridge/bridge";
import { app } from "../bridge/commands";
import { createInstallStore, type InstallStore } from "../bridge/install_store";
import type { AppInfo, DeepLink, Notice as NoticePayload, SessionChanged, SessionState } from "../bridge/records";
import { errorText } from "../bridge/ui_error";
import { ActionFailureProvider } from "../downloads/action_failures";
import { bundle } from "../i18n/bundle";
import { BundleProvider, useBundle } from "../i18n/context";
import { forcedLocale, type LocaleController } from "../i18n/locale_controller";
import type { Locale } from "../i18n/locales";
import { SignInView } from "../settings/sign_in_view";
import { useUpdateState } from "../settings/update_state";
import { UpdateViews } from "../settings/update_views";
import { Banner, NoticeRegion } from "./frame";
import type { ApiClient, NavigateOptions } from "./hosts";
import { useNotices } from "./notices";
import { useNotifications } from "./notifications";
import { isSlug, parseRoute, routeHref, SHOWCASE, type Route } from "./routes";
import { SignedInShell } from "./shell";
import type { ServiceMeta } from "./banner";
import "./shell.css";

export interface RootProps {
  locales: LocaleController;
  installs?: InstallStore;
}

type Phase = { state: "loading" } | { state: "ready" } | { state: "failed"; error: unknown };

// The sign-in error: a failure to translate in the current language, or the
// plain "did not complete" when the back end gave no reason.
export type SignInError = { failure: unknown } | { incomplete: true } | null;

const ignore = () => undefined;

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

  const [phase, setPhase] = useState<Phase>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [session, setSession] = useState<SessionState | null>(null);
  const [meta, setMeta] = useState<ServiceMeta | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [signInError, setSignInError] = useState<SignInError>(null);
  const [route, setRoute] = useState<Route>(currentRoute);
  const notices = useNotices();
  const update = useUpdateState();

  const reloadSession = useCallback(async () => {
    setSession(await app.session());
    setInfo(await app.info());
  }, []);

  useEffect(() => {
    locales.setForced(forcedLocale(info?.forced_locale, session?.user?.locale));
  }, [locales, info?.forced_locale, session?.user?.locale]);

  // Start: app_info, then the session reload; the launch animation covers the
  // window until both are in. A failure shows itself with a retry instead of
  // leaving the animation up for good.
  useEffect(() => {
    let live = true;
    setPhase({ state: "loading" });
    Promise.all([app.info().then((i) => live && setInfo(i)), reloadSession()]).then(
      () => live && setPhase({ state: "ready" }),
      (error: unknown) => live && setPhase({ state: "failed", error }),
    );
    return () => {
      live = false;
    };
  }, [reloadSession, attempt]);

  const navigate = useCallback((next: Route, options: NavigateOptions = {}) => {
    const href = routeHref(next);
    if (options.replace) history.replaceState(null, "", href);
    else history.pushState(null, "", href);
    setRoute(parseRoute(href));
    if (!options.replace) {
      window.scrollTo(0, 0);
      document.getElementById("main")?.scrollTo(0, 0);
    }
  }, []);

  useEffect(() => {
    const onHash = () => setRoute(currentRoute());
    window.addEventListener("hashchange", onHash);
    return () => window.removeEventListener("hashchange", onHash);
  }, []);

  // The handlers of the back end's events read the latest functions through
  // this reference, so the subscriptions are made once.
  const handlers = useRef({ navigate, reloadSession, addNotice: notices.add });
  handlers.current = { navigate, reloadSession, addNotice: notices.add };

  useEffect(() => {
    let live = true;
    const offs: Array<() => void> = [];
    const keep = (pending: Promise<() => void>) =>
      pending.then((off) => (live ? offs.push(off) : off()), ignore);
    installs.refresh().catch(ignore);
    keep(subscribe("installs-changed", () => void installs.refresh().catch(ignore)));
    keep(
      subscribe<NoticePayload>("notice", (event) => {
        const n = event.payload;
        if (n && n.message) handlers.current.addNotice({ level: n.level === "error" ? "error" : "info", message: n.message });
      }),
    );
    keep(
      subscribe<SessionChanged>("session-changed", (event) => {
        const p = event.payload;
        setWaiting(false);
        setSignInError(p && p.ok ? null : p && "message" in p && p.message ? { failure: p.message } : { incomplete: true });
        handlers.current.reloadSession().catch(ignore);
      }),
    );
    keep(
      subscribe<DeepLink>("deep-link", (event) => {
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
  const api = useMemo<ApiClient | null>(
    () => (apiUrl === undefined ? null : createApiClient({ baseUrl: apiUrl, getToken: () => app.accessToken() })),
    [apiUrl],
  );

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

  const signIn = useCallback(() => {
    setSignInError(null);
    setWaiting(true);
    app.signIn().catch((failure: unknown) => {
      setWaiting(false);
      setSignInError({ failure });
    });
  }, []);
  const cancelSignIn = useCallback(() => {
    setWaiting(false);
    app.cancelSignIn().catch(ignore);
  }, []);
  const devSignIn = useCallback(
    (email: string) => {
      setSignInError(null);
      app.devSignIn(email).then(
        () => reloadSession().catch(ignore),
        (failure: unknown) => setSignInError({ failure }),
      );
    },
    [reloadSession],
  );
  const signOut = useCallback(() => {
    app.signOut().then(
      async () => {
        await reloadSession().catch(ignore);
        navigate(SHOWCASE, { replace: true });
      },
      (failure: unknown) => {
        // The back end kept the account: say so, and show the session it kept.
        notices.add({ level: "error", text: `${bundle(locales.locale).t.launcher.signOutFailed} ${errorText(bundle(locales.locale), failure)}` });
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
        <StartFailed error={phase.error} retry={() => setAttempt((n) => n + 1)} />
      </BundleProvider>
    );
  }
  const readyInfo = info!;
  const readySession = session!;
  const retry = () => void reloadSession().catch(ignore);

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
              waiting={waiting}
              error={signInError === null ? null : "failure" in signInError ? errorText(b, signInError.failure) : b.t.launcher.signIn.failed}
              installs={installs}
              signIn={signIn}
              cancel={cancelSignIn}
              devSignIn={devSignIn}
              retry={retry}
            />
          )}
          <NoticeRegion notices={notices} />
          <UpdateViews state={update} />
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
