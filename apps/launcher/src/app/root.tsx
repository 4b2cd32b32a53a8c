// The page's root: waits for the application info and the session, keeps the
// interface locale and offers the bundle, the install store and the back
// end's answers to everything below. The page shell renders inside it.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { subscribe } from "../bridge/bridge";
import { app } from "../bridge/commands";
import { createInstallStore, type InstallStore } from "../bridge/install_store";
import type { AppInfo, SessionState } from "../bridge/records";
import { errorText } from "../bridge/ui_error";
import { bundle } from "../i18n/bundle";
import { BundleProvider, useBundle } from "../i18n/context";
import { LanguagePicker } from "../i18n/language_picker";
import { forcedLocale, type LocaleController } from "../i18n/locale_controller";

export interface RootProps {
  locales: LocaleController;
  installs?: InstallStore;
}

type Start =
  | { state: "loading" }
  | { state: "ready"; info: AppInfo; session: SessionState }
  | { state: "failed"; error: unknown };

export function Root({ locales, installs: givenStore }: RootProps) {
  const locale = useSyncExternalStore(
    (cb) => locales.subscribe(cb),
    () => locales.locale,
  );
  const installs = useMemo(() => givenStore ?? createInstallStore(), [givenStore]);
  const [start, setStart] = useState<Start>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setStart({ state: "loading" });
    Promise.all([app.info(), app.session()]).then(
      ([info, session]) => {
        if (!live) return;
        locales.setForced(forcedLocale(info.forced_locale, session.user?.locale));
        setStart({ state: "ready", info, session });
      },
      (error: unknown) => live && setStart({ state: "failed", error }),
    );
    return () => {
      live = false;
    };
  }, [locales, attempt]);

  useEffect(() => {
    installs.refresh().catch(() => undefined);
    let off: (() => void) | null = null;
    let live = true;
    subscribe("installs-changed", () => void installs.refresh().catch(() => undefined)).then(
      (unsubscribe) => (live ? (off = unsubscribe) : unsubscribe()),
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, [installs]);

  // Nothing is rendered until the back end has answered, so the launch
  // animation keeps covering the window meanwhile.
  if (start.state === "loading") return null;
  return (
    <BundleProvider value={bundle(locale)}>
      {start.state === "failed" ? (
        <StartFailed error={start.error} retry={() => setAttempt((n) => n + 1)} />
      ) : (
        <Ready info={start.info} session={start.session} locales={locales} installs={installs} />
      )}
    </BundleProvider>
  );
}

function StartFailed({ error, retry }: { error: unknown; retry: () => void }) {
  const b = useBundle();
  return (
    <main className="cl-app cl-start-failed" role="alert">
      <p>{b.t.store.genericError}</p>
      <p className="cl-muted">{errorText(b, error)}</p>
      <button type="button" onClick={retry}>
        {b.t.store.retry}
      </button>
    </main>
  );
}

function Ready({
  info,
  session,
  locales,
  installs,
}: {
  info: AppInfo;
  session: SessionState;
  locales: LocaleController;
  installs: InstallStore;
}) {
  const b = useBundle();
  const list = useSyncExternalStore(
    (cb) => installs.subscribe(cb),
    () => installs.list(),
  );
  const name = session.user?.display_name ?? session.user?.email ?? null;
  return (
    <main className="cl-app" data-ready="true">
      <header className="cl-app-header">
        <h1 className="cl-app-title">Velmarix</h1>
        <LanguagePicker onChange={(l) => locales.pick(l)} />
      </header>
      <p className="cl-muted">{b.t.launcher.settings.version(info.version)}</p>
      <p className="cl-app-session">{name ? b.t.launcher.settings.signedInAs(name) : b.labels.NAV.signIn}</p>
      <p className="cl-app-downloads">
        {b.labels.NAV.downloads}: {b.fmt.number(list.length)}
      </p>
    </main>
  );
}
