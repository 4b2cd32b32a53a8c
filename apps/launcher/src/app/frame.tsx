// Parts of the page frame shown in both views: the environment banner and the
// notices region.
import { useEffect, useRef, useState, type FocusEvent, type MouseEvent } from "react";
import type { AppInfo } from "../bridge/records";
import { translateUiError } from "../bridge/ui_error";
import { Button, EnvironmentBanner, keepFocus, keepFocusInRow, moveFocus, Notice } from "../components";
import { useBundle } from "../i18n/context";
import { environmentBanner, type ServiceMeta } from "./banner";
import type { Notices } from "../stores/notices";

export function Banner({ info, meta }: { info: AppInfo; meta: ServiceMeta | null }) {
  const b = useBundle();
  const banner = environmentBanner(b, info, meta);
  return banner ? <EnvironmentBanner label={banner.label} text={banner.text} /> : null;
}

// The key that takes focus to the newest notice's Dismiss, and back to where
// it was. A notice never takes focus by itself as it appears, and the region
// stands last in the page, too far for Tab while a notice lasts.
export const NOTICES_KEY = "F6";

const outside = (region: Element, el: EventTarget | null) => !(el instanceof Node && region.contains(el));

export function NoticeRegion({ notices }: { notices: Notices }) {
  const b = useBundle();
  const region = useRef<HTMLDivElement>(null);
  // What held focus before it came into the notices.
  const cameFrom = useRef<Element | null>(null);
  const shown = notices.list.length > 0;

  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== NOTICES_KEY || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey || event.defaultPrevented) return;
      const here = region.current;
      if (!here) return;
      event.preventDefault();
      const active = document.activeElement;
      if (outside(here, active)) {
        cameFrom.current = active === document.body ? null : active;
        moveFocus([...here.querySelectorAll<HTMLElement>(".cl-toast .vx-notice-action button")].at(-1));
        return;
      }
      const back = cameFrom.current;
      if (back instanceof HTMLElement && back.isConnected) moveFocus(back);
      else document.getElementById("main")?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown]);

  // While a modal dialog is open the notices cannot be reached, by F6 or
  // otherwise: their time stands still until it closes, so that one that
  // arrived meanwhile is still there to be read.
  const [modal, setModal] = useState(false);
  useEffect(() => {
    const look = () => setModal(document.querySelector("dialog[open]") !== null);
    const watch = new MutationObserver(look);
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
    look();
    return () => watch.disconnect();
  }, []);
  const { list, hold, release } = notices;
  useEffect(() => {
    if (!modal) return;
    const held = list.map((n) => n.id);
    for (const id of held) hold(id, "modal");
    return () => {
      for (const id of held) release(id, "modal");
    };
  }, [modal, list, hold, release]);

  // Focus that arrives from nothing is not a place to go back to: a removed
  // notice's Dismiss drops it to the body on its way to the next notice.
  const entered = (event: FocusEvent) => {
    const from = event.relatedTarget;
    if (region.current && from && outside(region.current, from)) cameFrom.current = from;
  };
  // From the keyboard the next notice takes over; a click, or the last
  // notice, hands focus back to where it came from.
  const dismiss = (id: number) => (event: MouseEvent<HTMLButtonElement>) => {
    const back = () => [cameFrom.current];
    if (event.detail === 0) keepFocusInRow(event.currentTarget, ".cl-toast", back);
    else keepFocus(back);
    notices.dismiss(id);
  };

  return (
    <div ref={region} className="cl-toasts" role="status" aria-live="polite" onFocus={entered}>
      {notices.list.map((n) => (
        <Notice
          key={n.id}
          tone={n.level === "error" ? "error" : "info"}
          className="cl-toast"
          onFocus={() => notices.hold(n.id, "focus")}
          onBlur={(event) => {
            if (outside(event.currentTarget, event.relatedTarget)) notices.release(n.id, "focus");
          }}
          onPointerEnter={() => notices.hold(n.id, "pointer")}
          onPointerLeave={() => notices.release(n.id, "pointer")}
          action={
            <>
              <Button variant="ghost" size="sm" aria-keyshortcuts={NOTICES_KEY} onClick={dismiss(n.id)}>
                {b.t.launcher.dismiss}
              </Button>
              <span className="cl-toast-key" aria-hidden="true">
                <kbd>{NOTICES_KEY}</kbd> {b.t.launcher.noticesKey}
              </span>
            </>
          }
        >
          {n.message ? translateUiError(b, n.message) : n.text}
        </Notice>
      ))}
    </div>
  );
}
