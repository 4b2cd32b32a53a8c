// The dialog of one staff decision, for either queue. The password a step-up
// asks for lives only in its field: it is read when the decision is sent, goes
// out in that one confirmation request and the field is emptied right after;
// it is kept in no state, store, log or usage event.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useConsoleHost } from "../../../navigation/hosts";
import { Button, Dialog, Field, Notice, TextArea, type ButtonVariant } from "../../../components";
import { useBundle } from "../../../i18n/context";
import { consoleErrorText, useWebPage } from "../shared";
import { sendDecision } from "./send_decision";

export interface DecisionDialogProps<T> {
  title: string;
  /** What the decision does, the user's text in it isolated (`fillUser`). */
  text: ReactNode;
  confirmLabel: string;
  confirmVariant: ButtonVariant;
  /** The label of the text area, when the decision takes a text. */
  textLabel?: string;
  /** The page of the service's web site where this decision can be made instead. */
  webPath: string;
  staleText: string;
  decide(text: string): Promise<T>;
  onDecided(value: T): void;
  /** Ends the dialog; `stale` when the service said the list changed meanwhile. */
  onClose(stale: boolean): void;
}

export function DecisionDialog<T>(props: DecisionDialogProps<T>) {
  const host = useConsoleHost();
  const b = useBundle();
  const p = b.t.admin.pro;
  const web = useWebPage(props.webPath);
  const password = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [askPassword, setAskPassword] = useState(false);
  const [typed, setTyped] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [passwordError, setPasswordError] = useState<string | null>(null);
  const [webOnly, setWebOnly] = useState(false);
  const [stale, setStale] = useState(false);

  useEffect(() => {
    if (askPassword && !busy) password.current?.focus();
  }, [askPassword, busy]);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    setPasswordError(null);
    const field = password.current;
    const outcome = await sendDecision(
      (value) => host.api.auth.stepUp(value),
      askPassword && field ? field.value : null,
      () => props.decide(text),
    );
    if (field) field.value = "";
    setTyped(false);
    setBusy(false);
    switch (outcome.kind) {
      case "decided":
        props.onDecided(outcome.value);
        props.onClose(false);
        return;
      case "step_up":
        setAskPassword(true);
        // Asked again after a password went out: that password was refused,
        // and the field must say so, or the dialog looks as if nothing happened.
        if (outcome.refused) setPasswordError(p.wrongPassword);
        return;
      case "stale":
        setError(props.staleText);
        setStale(true);
        return;
      case "web_only":
        setWebOnly(true);
        return;
      case "error":
        setError(consoleErrorText(outcome.error, b));
    }
  };

  const close = () => {
    if (!busy) props.onClose(stale);
  };
  const disabled = webOnly || (askPassword && !typed);
  // While the decision goes out, its fields are read-only, not disabled: a
  // disabled field drops the focus it holds (Enter in the password field
  // sends) to the body until the answer comes.
  let top: ReactNode = null;
  if (webOnly) {
    top = (
      <Notice
        action={web !== null ? <Button size="sm" onClick={() => host.openExternal(web)}>{b.t.admin.continueOnWebsite}</Button> : undefined}
      >
        {p.webOnly}
      </Notice>
    );
  }
  return (
    <Dialog
      open
      onClose={close}
      busy={busy}
      title={props.title}
      actions={
        <>
          <Button onClick={close} disabled={busy}>{p.cancel}</Button>
          <Button variant={props.confirmVariant} busy={busy} disabled={disabled} onClick={() => void confirm()}>
            {props.confirmLabel}
          </Button>
        </>
      }
    >
      <div className="adm-dialog-form">
        {top}
        <p>{props.text}</p>
        {props.textLabel !== undefined && (
          <Field id="adm-decision-text" label={props.textLabel}>
            <TextArea
              rows={3}
              maxLength={500}
              value={text}
              readOnly={busy}
              aria-disabled={busy || undefined}
              onChange={(e) => setText(e.currentTarget.value)}
            />
          </Field>
        )}
        {askPassword && (
          // A form of its own, so that Enter in the password field confirms
          // as the dialog's button does.
          <form
            className="adm-step-up"
            onSubmit={(e) => {
              e.preventDefault();
              if (!disabled && !busy) void confirm();
            }}
          >
            <Notice>{p.stepUpText}</Notice>
            <Field id="adm-decision-password" label={p.password} error={passwordError}>
              <input
                ref={password}
                className="vx-input"
                type="password"
                autoComplete="current-password"
                readOnly={busy}
                aria-disabled={busy || undefined}
                onInput={(e) => {
                  setTyped(e.currentTarget.value !== "");
                  // The refusal was of the password sent before, not of the one being typed.
                  setPasswordError(null);
                }}
              />
            </Field>
          </form>
        )}
        {error && <Notice tone="error">{error}</Notice>}
      </div>
    </Dialog>
  );
}
