// A modal dialog of the web view. While busy or locked it cannot be closed:
// Escape and backdrop clicks are ignored, and a close forced by the browser is
// undone. Only busy (something in progress) is announced as aria-busy; a
// locked dialog is one that waits for a choice and has nothing in progress.
// However it ends, closed or removed with its screen's state, focus goes back
// to the control that opened it, so a keyboard user carries on from there;
// when that control is gone, to the stand-ins its opener named (the button
// beside a menu that the dialog's action took away), else to the nearest of
// its former ancestors that takes focus; when none does, or the dialog opened
// while nothing had focus, to the main region. A control of the open dialog
// that its own action removes hands focus to the dialog's first control, and
// Tab goes round the dialog's controls without leaving it.
import { useEffect, useId, useRef, type ReactNode } from "react";
import { cx } from "./class_names";
import { controlsOf, focusDropped, focusFirst, keepTabInside, type FocusTarget } from "./focus";

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  wide?: boolean;
  busy?: boolean;
  locked?: boolean;
  /** Where focus goes when the dialog ends and the control that opened it has gone. */
  standIns?: () => Iterable<FocusTarget>;
}

export function Dialog({ open, onClose, title, children, actions, wide, busy, locked, standIns }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const state = useRef({ open, held: busy || locked, onClose, standIns });
  state.current = { open, held: busy || locked, onClose, standIns };
  // The focused element and its ancestors when the dialog opened (empty when
  // nothing had focus); null while the dialog is not shown.
  const opener = useRef<Element[] | null>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      opener.current = focusPath();
      dialog.showModal();
    }
    if (!open && dialog.open) {
      dialog.close();
      returnFocus(dialog, opener.current, state.current.standIns);
      opener.current = null;
    }
  }, [open]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const requestClose = () => {
      if (!state.current.held) state.current.onClose();
    };
    const onCancel = (event: Event) => {
      event.preventDefault();
      requestClose();
    };
    // Escape handled on keydown too: a browser may skip the cancel event on a
    // second Escape and close the dialog outright.
    const onKeyDown = (event: KeyboardEvent) => {
      if (keepTabInside(dialog, event) || event.key !== "Escape") return;
      event.preventDefault();
      requestClose();
    };
    const onClick = (event: MouseEvent) => {
      // The panel fills the dialog box, so a click on the dialog itself is on the backdrop.
      if (event.target === dialog) requestClose();
    };
    const onClosed = () => {
      if (state.current.open) dialog.showModal();
    };
    // The control that last had focus inside; once it has left the page with
    // focus fallen to the body, the dialog's first control takes focus, as
    // when the dialog opened.
    let inside: Element | null = null;
    const onFocusIn = (event: FocusEvent) => {
      inside = event.target instanceof Element ? event.target : null;
    };
    const keepInside = new MutationObserver(() => {
      if (!dialog.open || !inside || inside.isConnected || !focusDropped()) return;
      inside = null;
      focusFirst(controlsOf(dialog));
    });
    keepInside.observe(dialog, { childList: true, subtree: true });
    dialog.addEventListener("focusin", onFocusIn);
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("keydown", onKeyDown);
    dialog.addEventListener("click", onClick);
    dialog.addEventListener("close", onClosed);
    return () => {
      keepInside.disconnect();
      dialog.removeEventListener("focusin", onFocusIn);
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("keydown", onKeyDown);
      dialog.removeEventListener("click", onClick);
      dialog.removeEventListener("close", onClosed);
      // Removed while open: a screen that drops the dialog with its state
      // never sets `open` to false, and focus would fall to the body.
      if (opener.current) {
        if (dialog.open) dialog.close();
        returnFocus(dialog, opener.current, state.current.standIns);
        opener.current = null;
      }
    };
  }, []);

  return (
    <dialog ref={ref} className={cx("vx-dialog", wide && "is-wide", busy && "is-busy")} aria-labelledby={titleId} aria-busy={busy || undefined}>
      {open && (
        <div className="vx-dialog-panel">
          <h2 id={titleId} className="vx-heading">{title}</h2>
          <div className="vx-dialog-body">{children}</div>
          {actions && <div className="vx-dialog-actions">{actions}</div>}
        </div>
      )}
    </dialog>
  );
}

/** The focused element and its ancestors, nearest first. */
function focusPath(): Element[] {
  const path: Element[] = [];
  for (let el = document.activeElement; el && el !== document.body; el = el.parentElement) path.push(el);
  return path;
}

/**
 * Focuses the opener again; when it is gone (its row left the list) or can no
 * longer take focus, the first of the opener's stand-ins still on the page,
 * else the nearest of its former ancestors still on the page that can, else
 * the main region. Focus that the dialog's own action moved elsewhere is left
 * alone.
 */
function returnFocus(dialog: HTMLDialogElement, path: Element[] | null, standIns?: () => Iterable<FocusTarget>): void {
  const active = document.activeElement;
  if (!path || (active && active !== document.body && !dialog.contains(active))) return;
  const [opener, ...ancestors] = path;
  focusFirst([opener, ...(opener && standIns ? standIns() : []), ...ancestors.filter((el) => el.hasAttribute("tabindex"))]);
}
