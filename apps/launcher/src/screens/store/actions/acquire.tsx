// The acquire control: the install button of an owned game, else "Add to
// library" for a free game or "Buy · {price}" that opens the purchase dialog,
// with the demo's install button beside it.
import { useEffect, useRef, useState } from "react";
import { describeError } from "../../../api/describe_error";
import { useStoreHost } from "../../../navigation/hosts";
import { Button, focusDropped, focusFirst, Notice } from "../../../components";
import { useBundle } from "../../../i18n/context";
import type { GameSummary } from "../../../schemas/store";
import { InstallButton, type ErrorCallback } from "./install_button";
import { PurchaseDialog } from "./purchase_dialog";

export interface AcquireProps {
  game: GameSummary;
  owned: boolean;
  onAcquired: () => void;
  size?: "md" | "sm";
  primaryOnly?: boolean;
  /** Where the install buttons report their failures. */
  onError?: ErrorCallback;
}

export function Acquire({ game, owned, onAcquired, size = "md", primaryOnly, onError }: AcquireProps) {
  const host = useStoreHost();
  const b = useBundle();
  const [busy, setBusy] = useState(false);
  const [buying, setBuying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ref = { id: game.id, slug: game.slug, title: game.title };
  const box = useRef<HTMLDivElement>(null);
  const bought = useRef(false);

  // A purchase closes its dialog as the install button replaces Buy, the
  // dialog's opener: the dialog hands focus to the main region for want of
  // it. The install button takes it, as after "Add to library".
  useEffect(() => {
    if (!owned || !bought.current) return;
    bought.current = false;
    if (focusDropped() || document.activeElement === document.getElementById("main")) {
      focusFirst([box.current?.querySelector("button")]);
    }
  }, [owned]);

  const demo = !primaryOnly && game.has_demo && (
    <InstallButton game={ref} channel="demo" variant="quiet" size={size} {...(onError ? { onError } : {})} />
  );
  if (owned) {
    return (
      <div className="st-acquire" ref={box}>
        <InstallButton game={ref} channel="stable" variant="primary" size={size} {...(onError ? { onError } : {})} />
      </div>
    );
  }

  const free = game.price_cents === 0;
  const press = async () => {
    setError(null);
    if (!free) {
      setBuying(true);
      return;
    }
    setBusy(true);
    try {
      await host.api.library.add({ game_id: game.id });
      setBusy(false);
      onAcquired();
    } catch (failure) {
      setBusy(false);
      setError(describeError(failure, b));
    }
  };

  return (
    <div className="st-acquire" ref={box}>
      <div className="st-acquire-buttons">
        <Button variant="primary" size={size} busy={busy} onClick={() => void press()}>
          {free
            ? b.labels.primaryActionLabel({ kind: "add_to_library" })
            : b.labels.primaryActionLabel({ kind: "buy", price: b.fmt.price(game.price_cents, game.currency) })}
        </Button>
        {demo}
      </div>
      {error && <Notice tone="error">{error}</Notice>}
      {!free && (
        <PurchaseDialog
          game={game}
          open={buying}
          onClose={() => setBuying(false)}
          onAcquired={() => {
            bought.current = true;
            onAcquired();
          }}
        />
      )}
    </div>
  );
}
