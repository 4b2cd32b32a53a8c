// The install button of one game and channel: follows the install state and
// starts, pauses, resumes, updates, repairs or plays the game, or finishes
// an uninstall that did not.
import { useEffect, useRef, useState } from "react";
import { describeError } from "../../../api/describe_error";
import { useStoreHost } from "../../../navigation/hosts";
import type { Channel, GameRef, InstallState } from "../../../bridge/records";
import { Button, ProgressBar, type ButtonVariant } from "../../../components";
import { isolated } from "../../../components/user_text";
import { useBundle } from "../../../i18n/context";
import type { Bundle } from "../../../i18n/bundle";
import { useInstallState, wholePercent } from "./install_state";

export type ErrorCallback = (text: string | null) => void;

export interface InstallButtonProps {
  game: GameRef;
  channel: Channel;
  variant?: ButtonVariant;
  size?: "md" | "sm";
  onError?: ErrorCallback;
}

export function installLabel(b: Bundle, state: InstallState, channel: Channel): string {
  const l = b.labels;
  switch (state.status) {
    case "not_installed":
      return channel === "demo" ? l.SECONDARY_ACTIONS.tryDemo : l.primaryActionLabel({ kind: "install" });
    case "downloading":
      return l.primaryActionLabel({ kind: "downloading", percent: wholePercent(state.progress) });
    case "installed":
      return l.primaryActionLabel({ kind: "play" });
    case "update_available":
      return l.primaryActionLabel({ kind: "update", size: b.fmt.bytes(state.download_bytes) });
    case "needs_repair":
      return l.primaryActionLabel({ kind: "repair" });
    case "uninstall_unfinished":
      return b.t.launcher.installed.uninstall;
    default:
      return l.primaryActionLabel({ kind: state.status });
  }
}

const DISABLED: readonly string[] = ["queued", "paused", "verifying", "running"];
const BEFORE_DONE: readonly string[] = ["downloading", "verifying", "queued", "paused"];

function PlayIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" focusable="false">
      <path d="M4 2.5v11l9-5.5z" fill="currentColor" />
    </svg>
  );
}

export function InstallButton({ game, channel, variant = "primary", size = "md", onError }: InstallButtonProps) {
  const host = useStoreHost();
  const b = useBundle();
  const native = host.native;
  const state = useInstallState(native, game.id, channel);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const previous = useRef(state.status);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  useEffect(() => {
    const before = previous.current;
    previous.current = state.status;
    if (state.status === "installed") {
      if (BEFORE_DONE.includes(before)) setDone(true);
    } else setDone(false);
  }, [state.status]);

  const run = (action: () => Promise<void>) => {
    onError?.(null);
    setBusy(true);
    action()
      .catch((failure: unknown) => onError?.(describeError(failure, b)))
      .finally(() => {
        if (mounted.current) setBusy(false);
      });
  };

  const press = () => {
    switch (state.status) {
      case "not_installed":
        return run(() => native.install({ id: game.id, slug: game.slug, title: game.title }, channel));
      case "downloading":
        return run(() => native.pause(game.id, channel));
      case "installed":
        return run(() => native.play(game, channel));
      case "update_available":
        return run(() => native.update(game, channel));
      case "needs_repair":
        return run(() => native.repair(game, channel));
      case "uninstall_unfinished":
        // Asked for and confirmed once already: this finishes it.
        return run(() => native.uninstall(game, channel));
      default:
        return undefined;
    }
  };

  const label = installLabel(b, state, channel);
  const status = state.status;
  return (
    <div className={done ? "st-install is-done" : "st-install"} data-status={status}>
      <div className="st-install-buttons">
        <Button
          // One button through every state, its label and action following
          // the state: a new element would take the focus away with the old
          // one. Where there is nothing to do it stays in the Tab order,
          // marked unavailable, so that focus stays on it while the state moves on.
          variant={variant}
          size={size}
          busy={busy}
          aria-disabled={DISABLED.includes(status) || undefined}
          icon={status === "installed" ? <PlayIcon /> : undefined}
          aria-label={b.t.store.game.actionFor(label, isolated(game.title))}
          title={status === "downloading" ? b.t.store.game.pauseHint : undefined}
          onClick={press}
        >
          {label}
        </Button>
        {status === "paused" && (
          <Button
            variant="ghost"
            size={size}
            aria-label={b.t.store.game.actionFor(b.labels.SECONDARY_ACTIONS.resume, isolated(game.title))}
            onClick={() => run(() => native.resume(game.id, channel))}
          >
            {b.labels.SECONDARY_ACTIONS.resume}
          </Button>
        )}
      </div>
      {(status === "downloading" || status === "paused") && (
        <ProgressBar compact value={state.progress} paused={status === "paused"} label={b.t.store.game.downloading(isolated(game.title))} />
      )}
      {status === "verifying" && <ProgressBar compact value={null} label={b.t.store.game.verifying(isolated(game.title))} />}
    </div>
  );
}
