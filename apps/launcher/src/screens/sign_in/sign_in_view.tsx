// The view shown while nobody is signed in: browser sign-in with its wait and
// cancel, the simulated sign-in of local stacks, and the installed games.
// While a browser sign-in waits, its page's address is offered to open by
// hand; when no browser opened it, the view says so. Each error is told in a
// notice of its own, so that one told again is seen and read out again.
import { useState, type FormEvent, type ReactNode } from "react";
import type { AppInfo, SessionState } from "../../bridge/records";
import { Button, ExternalLink, Field, Logo, Notice, Panel, TextInput } from "../../components";
import { useBundle } from "../../i18n/context";
import type { SignInPage } from "../../stores/session";

export interface SignInViewProps {
  info: AppInfo;
  session: SessionState;
  /** The service metadata's simulated features, once read. */
  serviceSimulated?: readonly string[] | undefined;
  waiting: boolean;
  /** The page of the browser sign-in under way, once known. */
  page?: SignInPage | null;
  error: string | null;
  /** Changes with every error told, the same one told again included. */
  errorKey?: number;
  /** The games installed on this computer, shown under the sign-in. */
  installed?: ReactNode;
  signIn: () => void;
  cancel: () => void;
  devSignIn: (email: string) => void;
  retry: () => void;
  /** Hands an address to the browser (the back end's, in the client). */
  open: (address: string) => void;
}

export function SignInView({
  info,
  session,
  serviceSimulated,
  waiting,
  page = null,
  error,
  errorKey = 0,
  installed,
  signIn,
  cancel,
  devSignIn,
  retry,
  open,
}: SignInViewProps) {
  const b = useBundle();
  const t = b.t.launcher.signIn;
  const [email, setEmail] = useState("");
  // An empty address is the form's own to refuse: the back end never sees it.
  const [emptyTold, setEmptyTold] = useState(false);
  // The development sign-in is the service's to offer: the back end's own
  // list names only what the client simulates, so the metadata's counts too.
  const devLogin = info.simulated.includes("dev_login") || (serviceSimulated?.includes("dev_login") ?? false);
  const showLocal = info.local && session.online && devLogin && !waiting;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    setEmptyTold(!address);
    if (address) devSignIn(address);
  };

  return (
    <main className="cl-signin">
      <h1 className="vx-visually-hidden">{b.labels.NAV.signIn}</h1>
      <Logo size="xl" />
      <p className="vx-muted cl-signature" lang="en">{b.labels.SIGNATURE}</p>
      {!session.online && (
        <Notice tone="error" action={<Button size="sm" onClick={retry}>{b.t.launcher.offline.retry}</Button>}>
          {b.labels.ERRORS.unreachable}
        </Notice>
      )}
      {error && <Notice key={errorKey} tone="error">{error}</Notice>}
      {waiting ? (
        <>
          {page?.browserFailed ? (
            <Notice tone="error" className="cl-signin-waiting">{t.browserFailed}</Notice>
          ) : (
            <p className="cl-signin-waiting">{t.waiting}</p>
          )}
          {page && (
            <div className="cl-signin-page">
              {!page.browserFailed && <p className="vx-muted vx-small">{t.pageLead}</p>}
              <Field id="cl-signin-address" label={t.address}>
                <TextInput readOnly value={page.url} spellCheck={false} onFocus={(e) => e.currentTarget.select()} />
              </Field>
              <ExternalLink href={page.url} local={info.local} open={open} className="vx-small">{t.openInBrowser}</ExternalLink>
            </div>
          )}
          <Button onClick={cancel}>{t.cancel}</Button>
        </>
      ) : (
        <>
          <p className="vx-muted vx-small">{t.lead}</p>
          <Button variant="primary" disabled={!session.online} onClick={signIn}>{b.labels.NAV.signIn}</Button>
        </>
      )}
      {showLocal && (
        <Panel className="cl-panel cl-signin-local">
          <h2 className="vx-subheading">{t.localTitle}</h2>
          <p className="vx-muted vx-small">{t.localLead}</p>
          {/* The back end checks the address and answers in the page's language;
              the browser's own check would speak English and drop the text. */}
          <form className="cl-signin-form" onSubmit={submit} noValidate>
            <Field id="cl-dev-email" label={t.localEmail} error={emptyTold ? b.t.launcher.native.enter_email : null}>
              <TextInput
                type="email"
                value={email}
                onChange={(e) => {
                  setEmail(e.currentTarget.value);
                  setEmptyTold(false);
                }}
              />
            </Field>
            <Button type="submit">{t.localSubmit}</Button>
          </form>
        </Panel>
      )}
      {installed}
    </main>
  );
}
