// The actions menu of a game on one channel: open folder, verify, store page
// and uninstall, each offered only where it can work.
import { useRef, useState } from "react";
import { describeError } from "../../../api/describe_error";
import { useStoreHost } from "../../../navigation/hosts";
import type { Channel, GameRef } from "../../../bridge/records";
import { Menu, type MenuItem } from "../../../components";
import { controlsOf } from "../../../components/focus";
import { isolated } from "../../../components/user_text";
import { useBundle } from "../../../i18n/context";
import type { ErrorCallback } from "./install_button";
import { useInstallState } from "./install_state";
import { UninstallDialog } from "./uninstall_dialog";

export interface ActionsMenuProps {
  game: GameRef;
  channel: Channel;
  storePage?: boolean;
  onError?: ErrorCallback;
}

export function ActionsMenu({ game, channel, storePage, onError }: ActionsMenuProps) {
  const host = useStoreHost();
  const b = useBundle();
  const native = host.native;
  const state = useInstallState(native, game.id, channel);
  const [uninstalling, setUninstalling] = useState(false);
  // The controls beside the menu when Uninstall was chosen, nearest first:
  // an uninstalled game's menu may have nothing left to offer and go, and
  // focus then belongs on the button beside it (Install), not the page.
  const beside = useRef<HTMLElement[]>([]);
  const uninstall = () => {
    const menu = document.activeElement?.closest(".vx-menu");
    const parent = menu?.parentElement;
    beside.current = [];
    if (menu && parent) {
      const controls = controlsOf(parent).filter((el) => !menu.contains(el));
      const after = (el: Element) => (menu.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
      beside.current = [...controls.filter(after), ...controls.filter((el) => !after(el)).reverse()];
    }
    setUninstalling(true);
  };
  const installed = state.status !== "not_installed";
  const running = state.status === "running";
  const m = b.labels.LIBRARY.menu;

  const run = (action: () => Promise<void>) => {
    onError?.(null);
    action().catch((failure: unknown) => onError?.(describeError(failure, b)));
  };

  const items: MenuItem[] = [];
  if (installed) {
    items.push({ id: "folder", label: m.openFolder, select: () => run(() => native.openFolder(game.id, channel)) });
    items.push({ id: "verify", label: m.verify, disabled: running, select: () => run(() => native.verify(game, channel)) });
  }
  if (storePage) items.push({ id: "store", label: m.storePage, select: () => host.navigate({ name: "game", slug: game.slug }) });
  if (installed) {
    items.push({ id: "uninstall", label: m.uninstall, danger: true, disabled: running, select: uninstall });
  }

  return (
    <>
      {items.length > 0 && <Menu label={b.t.store.library.moreActions(isolated(game.title))} items={items} />}
      <UninstallDialog
        game={uninstalling ? game : null}
        onClose={() => setUninstalling(false)}
        confirm={() => native.uninstall(game, channel)}
        standIns={() => beside.current}
      />
    </>
  );
}
