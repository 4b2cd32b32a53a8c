// The question about sharing play data, asked once per account. It cannot be
// dismissed; a choice that fails keeps it open with the failure shown in it.
import { useState } from "react";
import { app } from "../bridge/commands";
import { errorText } from "../bridge/ui_error";
import { Button, Dialog, Notice } from "../components";
import { useBundle } from "../i18n/context";

const ignore = () => undefined;

export function ConsentQuestion({ open, reloadSession }: { open: boolean; reloadSession: () => Promise<void> }) {
  const b = useBundle();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const choose = (share: boolean) => {
    setBusy(true);
    setError(null);
    app
      .setConsent(share)
      .catch((failure: unknown) => setError(failure ?? "error"))
      .finally(() => {
        setBusy(false);
        reloadSession().catch(ignore);
      });
  };
  const consent = b.labels.DIALOGS.consent;
  return (
    <Dialog
      open={open}
      locked
      busy={busy}
      onClose={ignore}
      title={b.t.launcher.consentTitle}
      actions={
        <>
          <Button disabled={busy} onClick={() => choose(false)}>{consent.decline}</Button>
          <Button variant="primary" disabled={busy} onClick={() => choose(true)}>{consent.accept}</Button>
        </>
      }
    >
      <p>{consent.text}</p>
      <p className="vx-muted vx-small">{b.t.launcher.settings.always}</p>
      {error !== null && <Notice tone="error">{errorText(b, error)}</Notice>}
    </Dialog>
  );
}
