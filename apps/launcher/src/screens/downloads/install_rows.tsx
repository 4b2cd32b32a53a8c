// Pieces shared by the downloads page and the installed-games section.
import type { Channel, InstallView } from "../../bridge/records";
import { translateUiError } from "../../bridge/ui_error";
import { Notice, Tag } from "../../components";
import { isolated } from "../../components/user_text";
import type { Bundle } from "../../i18n/bundle";
import { useBundle } from "../../i18n/context";
import { useReportFailure } from "../../stores/notices";

function channelMark(b: Bundle, channel: Channel): string | null {
  if (channel === "demo") return b.t.launcher.installed.demo;
  if (channel === "beta") return b.t.launcher.installed.beta;
  return null;
}

export function ChannelMark({ channel }: { channel: Channel }) {
  const mark = channelMark(useBundle(), channel);
  return mark === null ? null : <Tag className="cl-mark">{mark}</Tag>;
}

/**
 * The name of a row's button for assistive technology: its label and the
 * row's game (with the channel's mark, which tells two rows of one game
 * apart), as the store's install button names its game.
 */
export function forRow(b: Bundle, label: string, view: InstallView): string {
  const mark = channelMark(b, view.channel);
  return b.t.store.game.actionFor(label, isolated(view.title) + (mark === null ? "" : ` ${mark}`));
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
