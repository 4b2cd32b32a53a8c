// Where focus goes when the control that holds it leaves the page. A control
// that its own action removes (a row's Cancel, a filter button that no longer
// applies, a button replaced by its outcome) takes the focus with it, and the
// web view leaves it on the body: a screen-reader user loses their place, and
// the next Tab starts over at the top of the page.
//
// The rule, watched once for the whole document (`watchFocus`): the control
// that stands in for a removed one is the first control now where it stood
// (what replaced it), else the nearest control after that place within the
// same parent, else the nearest before it, looking outwards one parent at a
// time up to the page's main region, which takes focus last; a link that
// comes back with the screen drawn again for its address keeps it. An action
// that knows better names its own stand-ins (`keepFocus`). Inside an open
// dialog the dialog's own rule applies. Tab past the page's last control goes
// round to its first, and Shift+Tab the other way.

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
 * The places Tab stops at in `root`, in order, each as the controls that share
 * it: a group of radio buttons is one stop, as the browser makes it.
 */
function tabStops(root: Element): HTMLElement[][] {
  const stops: HTMLElement[][] = [];
  const groups = new Map<string, HTMLElement[]>();
  for (const el of controlsOf(root)) {
    const name = el instanceof HTMLInputElement && el.type === "radio" && el.name ? el.name : null;
    const group = name === null ? undefined : groups.get(name);
    if (group) {
      group.push(el);
      continue;
    }
    const stop = [el];
    if (name !== null) groups.set(name, stop);
    stops.push(stop);
  }
  return stops;
}

/**
 * Whether `event` is a press of Tab, with or without modifiers. The window's
 * engine (WebKitGTK) reports Shift+Tab with the key "Unidentified": GTK makes
 * it another key, ISO_Left_Tab, and only the code still says Tab.
 */
export function isTab(event: { key: string; code: string }): boolean {
  return event.key === "Tab" || event.code === "Tab";
}

/**
 * Keeps Tab and Shift+Tab inside `root` (an open modal dialog): each press
 * moves focus to the next or previous stop, from the last round to the first
 * and from the first to the last. The page moves it at every press, not only
 * at the ends: the window's engine moves focus for a Shift+Tab it does not
 * name as Tab onto the dialog box and then the body, and a browser lets Tab go
 * past the last control to the body or its own controls, with the page behind
 * the dialog inert. Answers whether it handled the key.
 */
export function keepTabInside(root: Element, event: KeyboardEvent): boolean {
  if (!isTab(event) || event.ctrlKey || event.altKey || event.metaKey) return false;
  event.preventDefault();
  const stops = tabStops(root);
  const count = stops.length;
  if (count === 0) return true;
  const back = event.shiftKey;
  const active = document.activeElement;
  let at = stops.findIndex((stop) => stop.some((el) => el === active));
  if (at === -1) {
    // Focus on no stop (the dialog box, a heading it was moved to): the
    // stops go on from where it stands.
    const after = active ? stops.findIndex((stop) => follows(active, stop[0]!)) : -1;
    at = after === -1 ? (back ? 0 : count - 1) : back ? after : after - 1;
  }
  for (let step = 1; step <= count; step++) {
    const stop = stops[(((at + (back ? -step : step)) % count) + count) % count]!;
    const target = stop.find((el) => (el as HTMLInputElement).checked) ?? (back ? stop.at(-1) : stop[0]);
    moveFocus(target);
    if (target && document.activeElement === target) break;
  }
  return true;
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

// ---- the watch

/** Where a removed node stood: its parent, and the siblings on either side that are still there. */
interface Place {
  parent: Element;
  previous: Node | null;
  next: Node | null;
}

/** The record of `records` that took `node`, or one of its ancestors, off the page. */
function removalOf(records: readonly MutationRecord[], node: Node): MutationRecord | undefined {
  return records.find((r) => [...r.removedNodes].some((gone) => gone === node || gone.contains(node)));
}

/** Where `lost` stood in the nearest parent still on the page, as `records` tell. */
function placeOf(records: readonly MutationRecord[], lost: Element): Place | null {
  let record = removalOf(records, lost);
  while (record && !record.target.isConnected) record = removalOf(records, record.target);
  if (!record || !(record.target instanceof Element)) return null;
  const parent = record.target;
  const still = (node: Node | null) => (node && node.parentNode === parent ? node : null);
  return { parent, previous: still(record.previousSibling), next: still(record.nextSibling) };
}

const follows = (anchor: Node, el: Node) =>
  !anchor.contains(el) && (anchor.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/**
 * The stand-ins for a control that stood at `place`, nearest first: at each
 * level, the controls from that place on, then those before it, nearest
 * first; then the same around the parent, one level up, until the main
 * region or the body.
 */
function standInsAt(place: Place): HTMLElement[] {
  const out: HTMLElement[] = [];
  const main = mainRegion();
  // Whether a control of the first level lies at or after the removed node's place.
  let atOrAfter = (el: Node) => (place.previous ? follows(place.previous, el) : place.next ? !follows(el, place.next) : true);
  let container: Element | null = place.parent;
  let searched: Element | null = null;
  while (container) {
    const controls = controlsOf(container).filter((el) => !searched?.contains(el));
    out.push(...controls.filter(atOrAfter), ...controls.filter((el) => !atOrAfter(el)).reverse());
    if (container === main || container === document.body) break;
    const below: Element = container;
    searched = below;
    atOrAfter = (el) => follows(below, el);
    container = container.parentElement;
  }
  return out;
}

let watched = false;
// The element that last took focus, while it may still lose it to a removal.
let last: Element | null = null;
// An action's own stand-ins for the control it may remove.
let named: { from: Element; targets: () => Iterable<FocusTarget> } | null = null;

function onFocusIn(event: FocusEvent) {
  last = event.target instanceof Element ? event.target : null;
  if (named && last !== named.from) named = null;
}

// A pointer press that leaves focus on the body put it there on purpose:
// nothing is to be given back when the control it left goes later.
function onPointerDown() {
  setTimeout(() => {
    if (!focusDropped()) return;
    last = null;
    named = null;
  }, 0);
}

function onMutations(records: MutationRecord[]) {
  const lost = last;
  if (!lost || !focusDropped()) return;
  if (lost.isConnected) {
    // Moved within the page (a row sorted elsewhere): it keeps the focus.
    if (lost instanceof HTMLElement && removalOf(records, lost)) lost.focus();
    return;
  }
  last = null;
  const mine = named?.from === lost ? named : null;
  named = null;
  if (mine) {
    focusFirst(mine.targets());
    return;
  }
  // A dialog's controls, and a dialog that leaves with its screen's state,
  // follow the dialog's own rule: back to what opened it.
  const place = placeOf(records, lost);
  if (lost.closest("dialog") || place?.parent.closest("dialog")) return;
  const standIns = place ? standInsAt(place) : [];
  focusFirst([sameDestination(lost, standIns), ...standIns]);
}

/**
 * A link of `standIns` to where `lost` led: a screen drawn again for the
 * address its own link opened (a section tab) draws that link again, and
 * focus belongs on it rather than on the first of the new screen's links.
 */
function sameDestination(lost: Element, standIns: readonly HTMLElement[]): HTMLElement | undefined {
  const href = lost instanceof HTMLAnchorElement ? lost.getAttribute("href") : null;
  if (!href) return undefined;
  return standIns.find((el) => el instanceof HTMLAnchorElement && el.getAttribute("href") === href);
}

/**
 * Tab past the page's last control, or Shift+Tab before its first, goes
 * round to the other end: the web view would put focus on the body for one
 * press (or on its own controls), where nothing shows it. An open modal
 * dialog keeps its own round.
 */
function onKeyDown(event: KeyboardEvent) {
  if (event.defaultPrevented || !isTab(event) || event.ctrlKey || event.altKey || event.metaKey) return;
  if (document.querySelector("dialog[open]")) return;
  const stops = tabStops(document.body);
  const active = document.activeElement;
  const back = event.shiftKey;
  const end = back ? stops[0] : stops.at(-1);
  if (!end || !active || !end.includes(active as HTMLElement)) return;
  event.preventDefault();
  const other = back ? stops.at(-1)! : stops[0]!;
  moveFocus(other.find((el) => (el as HTMLInputElement).checked) ?? (back ? other.at(-1) : other[0]));
}

/** Starts the page's watch over focus lost to a removal; later calls do nothing. */
export function watchFocus(): void {
  if (watched || typeof document === "undefined") return;
  watched = true;
  const active = document.activeElement;
  last = active && active !== document.body ? active : null;
  document.addEventListener("focusin", onFocusIn);
  document.addEventListener("pointerdown", onPointerDown, true);
  document.addEventListener("keydown", onKeyDown);
  new MutationObserver(onMutations).observe(document, { childList: true, subtree: true });
}

/**
 * Called as an action starts whose outcome may remove the focused control
 * (now or once an answer arrives): when that control has left the page and
 * focus has fallen to the body, focus goes to the first of `targets()` that
 * takes it (asked then, so a target may be something the action rendered),
 * else to the main region. Focus that moves anywhere first ends the watch,
 * and so does a newer action's.
 */
export function keepFocus(targets: () => Iterable<FocusTarget>): void {
  watchFocus();
  named = null;
  const from = document.activeElement;
  if (!from || from === document.body) return;
  last = from;
  named = { from, targets };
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
