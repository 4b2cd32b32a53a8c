// The uninstall dialog: asks before a game's files are removed; a failure
// stays in the dialog.
import { useEffect, useState } from "react";
import { Button, Dialog, Notice } from "../../../components";
import type { FocusTarget } from "../../../components/focus";
import { fillUser, USER_MARK } from "../../../components/user_text";
import { useBundle } from "../../../i18n/context";
import { describeError } from "../../../api/describe_error";

export interface UninstallDialogProps {
  game: { title: string } | null;
  onClose: () => void;
  confirm: () => Promise<void>;
  /** Where focus goes once the game is gone, when the control that opened the dialog went with it. */
  standIns?: () => Iterable<FocusTarget>;
}

export function UninstallDialog({ game, onClose, confirm, standIns }: UninstallDialogProps) {
  const b = useBundle();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const open = game !== null;
  useEffect(() => {
    if (open) setError(null);
  }, [open]);

  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      await confirm();
      setBusy(false);
      onClose();
    } catch (failure) {
      setBusy(false);
      setError(describeError(failure, b));
    }
  };
  const d = b.labels.DIALOGS.uninstall;
  return (
    <Dialog
      open={open}
      onClose={onClose}
      busy={busy}
      standIns={standIns}
      title={game ? fillUser(d.text(USER_MARK), game.title) : ""}
      actions={
        <>
          <Button variant="quiet" disabled={busy} onClick={onClose}>{d.cancel}</Button>
          <Button variant="danger" busy={busy} onClick={() => void run()}>{d.confirm}</Button>
        </>
      }
    >
      {error && <Notice tone="error">{error}</Notice>}
    </Dialog>
  );
}
