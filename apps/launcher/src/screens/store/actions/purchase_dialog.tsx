// The purchase dialog: a new idempotency key and a "checkout.started" each
// time it opens; the same key on every retry within one opening, so the
// service can recognise a repeated purchase.
import { useEffect, useRef, useState } from "react";
import { describeError } from "../../../api/describe_error";
import { useStoreHost } from "../../../navigation/hosts";
import { Button, Dialog, Notice } from "../../../components";
import { fillUser, USER_MARK } from "../../../components/user_text";
import { useBundle } from "../../../i18n/context";
import type { GameSummary } from "../../../schemas/store";
import { randomId } from "../ids";

export interface PurchaseDialogProps {
  game: GameSummary;
  open: boolean;
  onClose: () => void;
  onAcquired: () => void;
}

export function PurchaseDialog({ game, open, onClose, onAcquired }: PurchaseDialogProps) {
  const host = useStoreHost();
  const b = useBundle();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const key = useRef<string | null>(null);

  useEffect(() => {
    if (!open) return;
    key.current = randomId("k");
    setError(null);
    host.emit("checkout.started", { price_cents: game.price_cents, currency: game.currency }, { game_id: game.id });
    // Only an opening counts, not a new host or game object while open.
  }, [open]);

  const simulated = host.env.simulated.includes("payment");
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      const result = await host.api.library.add({ game_id: game.id }, key.current ?? undefined);
      setBusy(false);
      if (result.status === "requires_payment") {
        if (result.checkout_url) host.openExternal(result.checkout_url);
        onClose();
        return;
      }
      onAcquired();
      onClose();
    } catch (failure) {
      setBusy(false);
      setError(describeError(failure, b));
    }
  };

  const p = b.t.store.purchase;
  return (
    <Dialog
      open={open}
      onClose={onClose}
      busy={busy}
      title={fillUser(p.title(USER_MARK), game.title)}
      actions={
        <>
          <Button variant="quiet" disabled={busy} onClick={onClose}>{b.labels.DIALOGS.purchase.cancel}</Button>
          <Button variant="primary" busy={busy} onClick={() => void confirm()}>
            {simulated ? b.labels.DIALOGS.purchase.confirm : p.checkout}
          </Button>
        </>
      }
    >
      <p className="st-total">
        <span>{p.total}</span>
        <strong className="vx-numeric">{b.fmt.price(game.price_cents, game.currency)}</strong>
      </p>
      {simulated && <Notice tone="test">{b.labels.DIALOGS.purchase.text}</Notice>}
      {error && <Notice tone="error">{error}</Notice>}
    </Dialog>
  );
}
