// The downloads page: what is queued, downloading, paused or verified, and the
// games with an update ready.
import { useState } from "react";
import { app } from "../../bridge/commands";
import type { InstallStore } from "../../stores/install";
import type { InstallView } from "../../bridge/records";
import { Button, EmptyState, keepFocusInRow, ProgressBar } from "../../components";
import type { Bundle } from "../../i18n/bundle";
import { useBundle } from "../../i18n/context";
import { ACTIVE_STATUSES, useInstallList } from "../../stores/install";
import { forRow, gameOf, ItemTitle, RowError, useAction } from "./install_rows";
import { remainingTime } from "./remaining_time";

export function statusLine(b: Bundle, view: InstallView): string {
  const t = b.t.launcher.downloads;
  const progress = () => t.progress(b.fmt.bytes(view.bytes_done), b.fmt.bytes(view.bytes_total));
  switch (view.state.status) {
    case "queued":
      return t.queued;
    case "paused":
      return `${t.paused} · ${progress()}`;
    case "verifying":
      return t.verifying;
    case "downloading":
      // The speed of before the stall means nothing now.
      if (view.state.waiting_for_network) return view.bytes_total > 0 ? `${progress()} · ${t.waitingForNetwork}` : t.waitingForNetwork;
      if (view.bytes_per_second > 0) {
        const left = Math.max(0, view.bytes_total - view.bytes_done) / view.bytes_per_second;
        return `${progress()} · ${t.eta(b.fmt.bytes(view.bytes_per_second), remainingTime(b, left))}`;
      }
      return view.bytes_total > 0 ? progress() : t.checking;
    default:
      return "";
  }
}

function barValue(view: InstallView): number | null {
  const s = view.state;
  if (s.status === "verifying") return null;
  if (s.status === "downloading" || s.status === "paused") return s.progress;
  return 0;
}

function ActiveRow({ view, store }: { view: InstallView; store: InstallStore }) {
  const b = useBundle();
  const run = useAction();
  const labels = b.labels.DOWNLOADS;
  const status = view.state.status;
  const line = statusLine(b, view);
  return (
    <li className="cl-item" data-status={status}>
      <div className="cl-item-head">
        <div className="cl-item-text">
          <ItemTitle view={view} />
          <p className="vx-muted vx-small vx-numeric cl-item-status">{line}</p>
        </div>
        <div className="cl-actions">
          {/* Pause and Resume are one button that changes its label, so the
              keyboard focus stays on it when the row changes state. */}
          {(status === "downloading" || status === "queued" || status === "paused") &&
            (status === "paused" ? (
              <Button key="toggle" variant="primary" size="sm" aria-label={forRow(b, labels.resume, view)} onClick={() => run(() => store.resume(view.game_id, view.channel))}>{labels.resume}</Button>
            ) : (
              <Button key="toggle" size="sm" aria-label={forRow(b, labels.pause, view)} onClick={() => run(() => store.pause(view.game_id, view.channel))}>{labels.pause}</Button>
            ))}
          {status !== "verifying" && (
            <Button
              variant="ghost"
              size="sm"
              aria-label={forRow(b, labels.cancel, view)}
              onClick={(event) => {
                // The row goes with the job: focus moves on to the next row's Cancel.
                keepFocusInRow(event.currentTarget, ".cl-item");
                run(() => store.cancel(view.game_id, view.channel));
              }}
            >
              {labels.cancel}
            </Button>
          )}
        </div>
      </div>
      <ProgressBar value={barValue(view)} label={b.fmt.labelled(view.title, line)} paused={status === "paused"} />
      <RowError view={view} />
    </li>
  );
}

function UpdateRow({ view, store }: { view: InstallView; store: InstallStore }) {
  const b = useBundle();
  const run = useAction();
  const s = view.state;
  const version = s.status === "update_available" ? s.version : "";
  const size = b.fmt.bytes(s.status === "update_available" ? s.download_bytes : 0);
  return (
    <li className="cl-item" data-status={s.status}>
      <div className="cl-item-head">
        <div className="cl-item-text">
          <ItemTitle view={view} />
          <p className="vx-muted vx-small vx-numeric cl-item-status">{b.t.launcher.downloads.updateReady(version ?? "", size)}</p>
        </div>
        <div className="cl-actions">
          <Button variant="primary" size="sm" aria-label={forRow(b, b.t.launcher.downloads.update, view)} onClick={() => run(() => store.update(gameOf(view), view.channel))}>
            {b.t.launcher.downloads.update}
          </Button>
        </div>
      </div>
      <RowError view={view} />
    </li>
  );
}

export function DownloadsPage({ store }: { store: InstallStore }) {
  const b = useBundle();
  const list = useInstallList(store);
  const [checking, setChecking] = useState(false);
  const active = list.filter((v) => ACTIVE_STATUSES.includes(v.state.status));
  const updates = list.filter((v) => v.state.status === "update_available");

  const check = () => {
    setChecking(true);
    app
      .checkUpdates()
      .then(() => store.refresh())
      .catch(() => undefined)
      .finally(() => setChecking(false));
  };

  return (
    <div className="cl-page cl-downloads">
      <div className="cl-page-head">
        <h1 className="vx-title">{b.t.launcher.downloads.title}</h1>
        <Button size="sm" busy={checking} onClick={check}>{b.t.launcher.downloads.checkUpdates}</Button>
      </div>
      {active.length === 0 && updates.length === 0 ? (
        <EmptyState title={b.labels.DOWNLOADS.upToDate} />
      ) : (
        <>
          {active.length > 0 && (
            <ul className="cl-list vx-enter-list">
              {active.map((v) => <ActiveRow key={`${v.game_id}:${v.channel}`} view={v} store={store} />)}
            </ul>
          )}
          {updates.length > 0 && (
            <ul className="cl-list vx-enter-list">
              {updates.map((v) => <UpdateRow key={`${v.game_id}:${v.channel}`} view={v} store={store} />)}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
