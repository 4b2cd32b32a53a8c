// The session as the page follows it: the application info and the session
// state (loaded at start, with a retry when that fails), the browser sign-in
// with its wait, the address of its page (to open by hand, and whether no
// browser opened it) and its error, the simulated sign-in of local stacks,
// and the "session-changed" event that ends a browser sign-in; and, while
// signed out, why a sign-in could not last, or that it waits in a locked
// keyring. Where none could, a browser
// sign-in is not started: the user would finish it in the browser only to
// have it thrown away at its end.
import { useCallback, useEffect, useState } from "react";
import { subscribe } from "../bridge/bridge";
import { app } from "../bridge/commands";
import type { AppInfo, SessionState } from "../bridge/records";
import { isUiError } from "../bridge/ui_error";

export type StartPhase = { state: "loading" } | { state: "ready" } | { state: "failed"; error: unknown };

// The sign-in error: a failure to translate in the current language, or the
// plain "did not complete" when the back end gave no reason.
export type SignInError = { failure: unknown } | { incomplete: true } | null;

// The sign-in page of the browser sign-in under way, once the back end named
// it; `browserFailed` once it said that no browser opened it.
export interface SignInPage {
  url: string;
  browserFailed: boolean;
}

export interface Session {
  phase: StartPhase;
  info: AppInfo | null;
  session: SessionState | null;
  waiting: boolean;
  signInPage: SignInPage | null;
  signInError: SignInError;
  /** Counts the sign-in errors told: a repeated one is told as a new one. */
  told: number;
  /** Why a sign-in could not be kept: no keyring answers (the back end's failure). */
  signedOutWhy: unknown;
  retryStart(): void;
  reloadSession(): Promise<void>;
  signIn(): void;
  cancelSignIn(): void;
  devSignIn(email: string): void;
}

const ignore = () => undefined;
const isNoKeyring = (failure: unknown) => isUiError(failure) && failure.code === "no_keyring";
const isKeyringLocked = (failure: unknown) => isUiError(failure) && failure.code === "keyring_locked";
// How often a sign-in kept in a locked keyring is looked for again.
const LOCKED_KEYRING_LOOK_MS = 3_000;

export function useSession(): Session {
  const [phase, setPhase] = useState<StartPhase>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [session, setSession] = useState<SessionState | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [signInUrl, setSignInUrl] = useState<string | null>(null);
  // The addresses no browser opened. The event may come before the sign-in
  // command's answer, and a late one of an earlier sign-in names that one's
  // address, which the page under way never has.
  const [notOpened, setNotOpened] = useState<readonly string[]>([]);
  const [signInError, setError] = useState<SignInError>(null);
  const [told, setTold] = useState(0);
  const [signedOutWhy, setSignedOutWhy] = useState<unknown>(null);
  const setSignInError = useCallback((next: SignInError) => {
    setError(next);
    if (next) setTold((n) => n + 1);
  }, []);

  const reloadSession = useCallback(async () => {
    setSession(await app.session());
    setInfo(await app.info());
  }, []);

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

  useEffect(() => {
    let live = true;
    let off: (() => void) | null = null;
    subscribe("session-changed", (event) => {
      const p = event.payload;
      setWaiting(false);
      setSignInError(p && p.ok ? null : p && "message" in p && p.message ? { failure: p.message } : { incomplete: true });
      reloadSession().catch(ignore);
    }).then((unsubscribe) => (live ? (off = unsubscribe) : unsubscribe()), ignore);
    return () => {
      live = false;
      off?.();
    };
  }, [reloadSession, setSignInError]);

  useEffect(() => {
    let live = true;
    let off: (() => void) | null = null;
    subscribe("sign-in-browser-failed", (event) => {
      const url = event.payload?.url;
      if (typeof url === "string") setNotOpened((seen) => [...seen.slice(-7), url]);
    }).then((unsubscribe) => (live ? (off = unsubscribe) : unsubscribe()), ignore);
    return () => {
      live = false;
      off?.();
    };
  }, []);

  // Signed out, the back end's token look-up fails where it has no keyring
  // to keep a sign-in in, or where the sign-in waits in a locked one; the
  // view says so before anyone tries, and looks again with every reload of
  // the session (Try again). A locked keyring is looked at again every few
  // seconds: once it opens, the token comes and the session is reloaded.
  useEffect(() => {
    if (!session || session.signed_in) return;
    let live = true;
    let next: ReturnType<typeof setTimeout> | undefined;
    const look = () => {
      app.accessToken().then(
        (token) => {
          if (!live) return;
          setSignedOutWhy(null);
          if (token) reloadSession().catch(ignore);
        },
        (failure: unknown) => {
          if (!live) return;
          setSignedOutWhy(isNoKeyring(failure) || isKeyringLocked(failure) ? failure : null);
          if (isKeyringLocked(failure)) next = setTimeout(look, LOCKED_KEYRING_LOOK_MS);
        },
      );
    };
    look();
    return () => {
      live = false;
      clearTimeout(next);
    };
  }, [session, reloadSession]);

  const retryStart = useCallback(() => setAttempt((n) => n + 1), []);
  const signIn = useCallback(() => {
    setSignInError(null);
    setSignInUrl(null);
    const start = () => {
      setWaiting(true);
      app.signIn().then(setSignInUrl, (failure: unknown) => {
        setWaiting(false);
        setSignInError({ failure });
      });
    };
    if (signedOutWhy === null) return start();
    // A keyring started since would keep this sign-in: it is looked at again.
    app.accessToken().then(
      () => {
        setSignedOutWhy(null);
        start();
      },
      (failure: unknown) => {
        if (!isNoKeyring(failure)) {
          setSignedOutWhy(null);
          return start();
        }
        setSignedOutWhy(failure);
        setSignInError({ failure });
      },
    );
  }, [signedOutWhy, setSignInError]);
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
    [reloadSession, setSignInError],
  );

  const signInPage = waiting && signInUrl !== null ? { url: signInUrl, browserFailed: notOpened.includes(signInUrl) } : null;
  return {
    phase, info, session, waiting, signInPage, signInError, told, signedOutWhy, retryStart, reloadSession, signIn,
    cancelSignIn, devSignIn,
  };
}
