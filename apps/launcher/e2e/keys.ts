// Keys as the desktop window's engine hands them to the page. WebKitGTK
// reports Shift+Tab with the key "Unidentified" and the code "Tab" (GTK makes
// it another key, ISO_Left_Tab), where Chromium says "Tab": a listener that
// knows Tab only by its key lets Shift+Tab through in the window and passes
// here. (React's key events name such a key by its key code, Tab.) Every
// other key the page handles reads the same in both, with and without Shift.
import type { Page } from "playwright-core";

/** Presses `key` as page.keyboard.press does, Shift+Tab as the window's engine reports it. */
export async function press(page: Page, key: string): Promise<void> {
  if (key === "Shift+Tab") await shiftTab(page);
  else await page.keyboard.press(key);
}

/**
 * Shift+Tab as WebKitGTK sends it: Shift, then a keydown and a keyup of key
 * "Unidentified", code "Tab", keyCode 9 with Shift held. Chromium takes no
 * step of its own for a key it does not know, where the window's engine moves
 * focus back as for Shift+Tab: when the page leaves the keydown alone, the
 * step back is Chromium's own Shift+Tab, hidden from the page's handlers.
 */
async function shiftTab(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __engineStep?: boolean; __leftAlone?: boolean; __stepWatch?: boolean };
    w.__engineStep = false;
    w.__leftAlone = false;
    if (w.__stepWatch) return;
    w.__stepWatch = true;
    const hide = (event: KeyboardEvent) => {
      if (w.__engineStep) event.stopImmediatePropagation();
    };
    window.addEventListener("keydown", hide, true);
    window.addEventListener("keyup", hide, true);
    // Last on the way back up: what the page's handlers made of the keydown.
    window.addEventListener("keydown", (event) => {
      if (event.code === "Tab" && event.key === "Unidentified") w.__leftAlone = !event.defaultPrevented;
    });
  });
  const cdp = await page.context().newCDPSession(page);
  try {
    const shift = { key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, modifiers: 8 };
    const tab = { key: "Unidentified", code: "Tab", windowsVirtualKeyCode: 9, modifiers: 8 };
    await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...shift });
    await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...tab });
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...tab });
    const leftAlone = await page.evaluate(() => (window as unknown as { __leftAlone: boolean }).__leftAlone);
    if (leftAlone) {
      await page.evaluate(() => ((window as unknown as { __engineStep: boolean }).__engineStep = true));
      await page.keyboard.press("Shift+Tab");
      await page.evaluate(() => ((window as unknown as { __engineStep: boolean }).__engineStep = false));
    }
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...shift, modifiers: 0 });
  } finally {
    await cdp.detach();
  }
}
