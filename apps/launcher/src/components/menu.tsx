// A three-dot button that opens a menu of actions. Focus moves into the menu
// on opening and back to the button on Escape; arrows skip disabled items and wrap.
//
// The open list stands in the page's top layer (a manual popover), placed by
// hand beside its button. Inside the page's own layers it would be drawn
// within whatever stacking context holds its button: a row that rises in
// makes one of its own, and the row after it, drawn later, covered the menu
// and took the clicks aimed at its items. It also escapes the scrolling
// boxes around it, so a menu near the window's bottom edge opens upwards
// instead of below the fold.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "./class_names";
import { moveFocus } from "./focus";

export interface MenuItem {
  id: string;
  label: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  select: () => void;
}

/** The next enabled index from `from` in direction `step` (1 or -1), wrapping; -1 when none is enabled. */
export function nextEnabled(items: readonly { disabled?: boolean }[], from: number, step: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + step * k) % n) + n) % n;
    if (!items[i]!.disabled) return i;
  }
  return -1;
}

/** Room kept between the list and its button, and between the list and the window's edges. */
const GAP = 6;
const EDGE = 8;

interface Box {
  top: number;
  right: number;
  bottom: number;
}

/**
 * Where the list goes, in window coordinates: below the button's right edge,
 * or above the button when only there it fits; when it fits neither way, on
 * the roomier side, held inside the window. Sideways it stays inside too.
 */
export function placeList(
  button: Box,
  list: { width: number; height: number },
  view: { width: number; height: number },
): { top: number; left: number } {
  const below = button.bottom + GAP;
  const above = button.top - GAP - list.height;
  const fitsBelow = below + list.height <= view.height - EDGE;
  const fitsAbove = above >= EDGE;
  let top = below;
  if (!fitsBelow && (fitsAbove || button.top > view.height - button.bottom)) top = above;
  top = Math.max(EDGE, Math.min(top, view.height - EDGE - list.height));
  const left = Math.max(EDGE, Math.min(button.right - list.width, view.width - EDGE - list.width));
  return { top, left };
}

export function Menu({ label, items }: { label: string; items: readonly MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const listId = useId();
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const list = useRef<HTMLUListElement>(null);

  // Shown and placed before the page is drawn again, and kept beside the
  // button while anything scrolls or the window changes size.
  useLayoutEffect(() => {
    const el = list.current;
    if (!open || !el) return;
    const popover = typeof el.showPopover === "function";
    if (popover) el.showPopover();
    const place = () => {
      const at = placeList(
        button.current!.getBoundingClientRect(),
        { width: el.offsetWidth, height: el.offsetHeight },
        { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight },
      );
      el.style.top = `${at.top}px`;
      el.style.left = `${at.left}px`;
    };
    place();
    window.addEventListener("scroll", place, true);
    window.addEventListener("resize", place);
    return () => {
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", place);
      if (popover && el.isConnected) el.hidePopover();
    };
  }, [open]);

  const focusItem = (i: number) => {
    if (i >= 0) itemRefs.current[i]?.focus();
  };

  useEffect(() => {
    if (!open) return;
    focusItem(nextEnabled(items, -1, 1));
    const onPointerDown = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
    // Focus the first item only when the menu opens.
  }, [open]);

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    const current = itemRefs.current.findIndex((el) => el === document.activeElement);
    let target: number | null = null;
    switch (event.key) {
      case "ArrowDown":
        target = nextEnabled(items, current, 1);
        break;
      case "ArrowUp":
        target = nextEnabled(items, current < 0 ? 0 : current, -1);
        break;
      case "Home":
        target = nextEnabled(items, -1, 1);
        break;
      case "End":
        target = nextEnabled(items, items.length, -1);
        break;
      case "Escape":
        event.preventDefault();
        setOpen(false);
        moveFocus(button.current);
        return;
      case "Tab":
        setOpen(false);
        return;
      default:
        return;
    }
    event.preventDefault();
    if (target >= 0) moveFocus(itemRefs.current[target]);
  };

  const choose = (item: MenuItem) => {
    if (item.disabled) return;
    setOpen(false);
    button.current?.focus();
    item.select();
  };

  return (
    <div className={cx("vx-menu", open && "is-active")} ref={root}>
      <button
        ref={button}
        type="button"
        className="vx-menu-button"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={listId}
        onClick={() => setOpen((o) => !o)}
      >
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
          <circle cx="3" cy="8" r="1.5" fill="currentColor" />
          <circle cx="8" cy="8" r="1.5" fill="currentColor" />
          <circle cx="13" cy="8" r="1.5" fill="currentColor" />
        </svg>
      </button>
      <ul
        ref={list}
        id={listId}
        className="vx-menu-list"
        role="menu"
        aria-label={label}
        popover="manual"
        hidden={!open}
        onKeyDown={onKeyDown}
      >
        {items.map((item, i) => (
          <li key={item.id} role="none">
            <button
              ref={(el) => {
                itemRefs.current[i] = el;
              }}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className={cx("vx-menu-item", item.danger && "is-error", item.disabled && "is-dimmed")}
              aria-disabled={item.disabled || undefined}
              onClick={() => choose(item)}
            >
              {item.label}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
