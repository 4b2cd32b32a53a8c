// Pieces shared by the downloads page and the installed-games section.
import { useSyncExternalStore } from "react";
import type { InstallStore } from "../bridge/install_store";
import type { Channel, InstallView } from "../bridge/records";
import { translateUiError } from "../bridge/ui_error";
import { Notice, Tag } from "../components";
import { useBundle } from "../i18n/context";
import { useReportFailure } from "./action_failures";

export const ACTIVE_STATUSES: readonly string[] = ["queued", "downloading", "paused", "verifying"];
export const INSTALLED_STATUSES: readonly string[] = ["installed", "update_available", "running", "needs_repair"];

export function useInstallList(store: InstallStore): readonly InstallView[] {
  return useSyncExternalStore(
    (cb) => store.subscribe(cb),
    () => store.list(),
  );
}

export function activeCount(list: readonly InstallView[]): number {
  return list.filter((v) => ACTIVE_STATUSES.includes(v.state.status)).length;
}

export function ChannelMark({ channel }: { channel: Channel }) {
  const { t } = useBundle();
  if (channel === "demo") return <Tag className="cl-mark">{t.launcher.installed.demo}</Tag>;
  if (channel === "beta") return <Tag className="cl-mark">{t.launcher.installed.beta}</Tag>;
  return null;
}

export function ItemTitle({ view }: { view: InstallView }) {
  return (
    <div className="cl-item-title">
      <strong>{view.title}</strong>
      <ChannelMark channel={view.channel} />
    </div>
  );
}

export function RowError({ view }: { view: InstallView }) {
  const b = useBundle();
  if (!view.error) return null;
  return <Notice tone="error">{translateUiError(b, view.error)}</Notice>;
}

/** Runs an install action; its failure goes to the shell's notices. */
export function useAction() {
  const report = useReportFailure();
  return (action: () => Promise<void>) => {
    action().catch(report);
  };
}

export function gameOf(view: InstallView) {
  return { id: view.game_id, slug: view.slug, title: view.title };
}
