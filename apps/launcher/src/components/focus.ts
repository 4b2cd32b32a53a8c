// Where focus goes when the control that holds it leaves the page. A control
// that its own action removes (a row's Cancel, a filter button that no longer
// applies, a dialog's button replaced by its outcome) takes the focus with it,
// and the web view leaves it on the body: a screen-reader user loses their
// place, and some web views then move nowhere on Tab. The action names the
// neighbours that stand in for it; the page's main region is the last of them.

export type FocusTarget = Element | null | undefined;

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

/** The page's main region, which takes focus without being in the Tab order. */
function mainRegion(): HTMLElement | null {
  return document.getElementById("main");
}

/** Whether focus has fallen out of every control: nothing, or the body, holds it. */
export function focusDropped(): boolean {
  const active = document.activeElement;
  return !active || active === document.body;
}

/**
 * Focuses the first target still on the page that takes focus, else the main
 * region; answers the element that took it, or null.
 */
export function focusFirst(targets: Iterable<FocusTarget>): HTMLElement | null {
  for (const el of [...targets, mainRegion()]) {
    if (!(el instanceof HTMLElement) || !el.isConnected) continue;
    el.focus();
    if (document.activeElement === el) return el;
  }
  return null;
}

/** The enabled, shown controls of `root` that Tab reaches, in document order. */
export function controlsOf(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

/**
 * Stand-ins for `control` when its row leaves the list: in each row after
 * it, then in each row before it (nearest first), the control with the same
 * text, else the row's first control. Read before the row goes: afterwards
 * there is no telling which rows were its neighbours.
 */
function rowNeighbours(control: Element, row: Element | null): HTMLElement[] {
  if (!row?.parentElement) return [];
  const rows = [...row.parentElement.children];
  const at = rows.indexOf(row);
  const text = control.textContent?.trim();
  const standIn = (other: Element) => {
    const controls = controlsOf(other);
    return controls.find((c) => c.textContent?.trim() === text) ?? controls[0];
  };
  return [...rows.slice(at + 1), ...rows.slice(0, at).reverse()]
    .map(standIn)
    .filter((el): el is HTMLElement => el !== undefined);
}

let watching: (() => void) | null = null;

/**
 * Called as an action starts whose outcome may remove the focused control
 * (now or once an answer arrives): when that control has left the page and
 * focus has fallen to the body, focus goes to the first of `targets()` that
 * takes it (asked then, so a target may be something the action rendered),
 * else to the main region. Focus that moves anywhere first ends the watch,
 * and so does a newer action's.
 */
export function keepFocus(targets: () => Iterable<FocusTarget>): void {
  watching?.();
  const from = document.activeElement;
  if (!from || from === document.body) return;
  const observer = new MutationObserver(() => check());
  const stop = () => {
    observer.disconnect();
    document.removeEventListener("focusin", check);
    if (watching === stop) watching = null;
  };
  function check() {
    if (from!.isConnected && document.activeElement === from) return;
    stop();
    if (!from!.isConnected && focusDropped()) focusFirst(targets());
  }
  watching = stop;
  observer.observe(document.body, { childList: true, subtree: true });
  document.addEventListener("focusin", check);
}

/**
 * `keepFocus` for a control of a list row that its action removes, alone or
 * with its row: the neighbouring rows' controls stand in for it, then `then()`.
 */
export function keepFocusInRow(control: Element, rowSelector: string, then: () => Iterable<FocusTarget> = () => []): void {
  const neighbours = rowNeighbours(control, control.closest(rowSelector));
  keepFocus(() => [...neighbours, ...then()]);
}

// Focus the page moves itself in answer to a key (arrows through a list, into
// a menu, across tabs). Chromium counts such focus as keyboard focus and
// matches :focus-visible; WebKitGTK, the desktop window's engine, does not,
// and would leave the element without a ring. The mark draws the same ring
// until the element loses focus.
const MARK = "data-focus-moved";

export function moveFocus(element: HTMLElement | null | undefined): void {
  if (!element) return;
  element.setAttribute(MARK, "");
  element.focus();
  if (document.activeElement !== element) {
    element.removeAttribute(MARK);
    return;
  }
  element.addEventListener("blur", () => element.removeAttribute(MARK), { once: true });
}
