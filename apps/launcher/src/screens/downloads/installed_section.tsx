// The games installed on this computer, with Play, Repair and Open folder (and
// Uninstall for one whose uninstall did not finish); shown where the store is
// out of reach (signed out, offline).
import type { InstallStore } from "../../stores/install";
import type { InstallView } from "../../bridge/records";
import { Button } from "../../components";
import { useBundle } from "../../i18n/context";
import { INSTALLED_STATUSES, useInstallList } from "../../stores/install";
import { forRow, gameOf, ItemTitle, RowError, useAction } from "./install_rows";

function InstalledRow({ view, store }: { view: InstallView; store: InstallStore }) {
  const b = useBundle();
  const run = useAction();
  const t = b.t.launcher.installed;
  const status = view.state.status;
  return (
    <li className="cl-item" data-status={status}>
      <div className="cl-item-head">
        <div className="cl-item-text">
          <ItemTitle view={view} />
          {status === "uninstall_unfinished" ? (
            <p className="vx-muted vx-small cl-item-status">{t.uninstallUnfinished}</p>
          ) : (
            view.version && <p className="vx-muted vx-small vx-numeric cl-item-status">{t.version(view.version)}</p>
          )}
        </div>
        <div className="cl-actions">
          {status === "uninstall_unfinished" ? (
            // The user chose to uninstall already: what is left is to finish it.
            <Button variant="primary" size="sm" aria-label={forRow(b, t.uninstall, view)} onClick={() => run(() => store.uninstall(gameOf(view), view.channel))}>{t.uninstall}</Button>
          ) : status === "needs_repair" ? (
            <Button variant="primary" size="sm" aria-label={forRow(b, t.repair, view)} onClick={() => run(() => store.repair(gameOf(view), view.channel))}>{t.repair}</Button>
          ) : (
            <Button
              variant="primary"
              size="sm"
              disabled={status === "running"}
              aria-label={forRow(b, status === "running" ? t.running : t.play, view)}
              onClick={() => run(() => store.play(gameOf(view), view.channel))}
            >
              {status === "running" ? t.running : t.play}
            </Button>
          )}
          <Button variant="ghost" size="sm" aria-label={forRow(b, b.labels.LIBRARY.menu.openFolder, view)} onClick={() => run(() => store.openFolder(view.game_id, view.channel))}>
            {b.labels.LIBRARY.menu.openFolder}
          </Button>
        </div>
      </div>
      <RowError view={view} />
    </li>
  );
}

export function InstalledSection({ store, title, lead }: { store: InstallStore; title: string; lead?: string }) {
  const list = useInstallList(store);
  const rows = list.filter((v) => INSTALLED_STATUSES.includes(v.state.status));
  if (rows.length === 0) return null;
  return (
    <section className="cl-section" aria-label={title}>
      <h2 className="vx-heading">{title}</h2>
      {lead && <p className="vx-muted">{lead}</p>}
      <ul className="cl-list vx-enter-list">
        {rows.map((v) => <InstalledRow key={`${v.game_id}:${v.channel}`} view={v} store={store} />)}
      </ul>
    </section>
  );
}
