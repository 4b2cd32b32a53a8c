// Pieces shared by the downloads page and the installed-games section.
import type { Channel, InstallView } from "../../bridge/records";
import { translateUiError } from "../../bridge/ui_error";
import { Notice, Tag } from "../../components";
import { useBundle } from "../../i18n/context";
import { useReportFailure } from "../../stores/notices";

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
