// A game's own colours for its page, used only when every pair that must be
// read reaches a WCAG 2 contrast ratio of 4.5. Links take the action colour
// only where it reads on both the background and the surface; otherwise they
// are drawn in the text colour, keeping their underline. Badges without a
// background of their own (the neutral tone) follow the same rule with the
// muted colour: the interface's badge colour is made for its own dark
// background and may not read on a game's.
import type { CSSProperties } from "react";
import type { Palette } from "../../schemas/store";

const HEX = /^#[0-9a-fA-F]{6}$/;
export const MIN_CONTRAST = 4.5;

function channel(value: number): number {
  const c = value / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function luminance(hex: string): number {
  const n = parseInt(hex.slice(1), 16);
  return 0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255);
}

export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

/** The page's colour tokens for a palette, or null when the interface keeps its own. */
export function paletteStyle(palette: Palette | null | undefined): CSSProperties | null {
  if (!palette) return null;
  const { bg, surface, text, muted, action, on_action } = palette;
  if (![bg, surface, text, muted, action, on_action].every((c) => typeof c === "string" && HEX.test(c))) return null;
  const pairs: [string, string][] = [[text, bg], [muted, bg], [on_action, action], [text, surface]];
  if (!pairs.every(([fg, back]) => contrastRatio(fg, back) >= MIN_CONTRAST)) return null;
  const readsOnPage = (colour: string) =>
    contrastRatio(colour, bg) >= MIN_CONTRAST && contrastRatio(colour, surface) >= MIN_CONTRAST;
  return {
    "--color-bg": bg,
    "--color-surface": surface,
    "--color-sunken": bg,
    "--color-text": text,
    "--color-text-muted": muted,
    "--color-line": surface,
    "--color-line-strong": muted,
    "--color-action": action,
    "--color-on-action": on_action,
    "--color-link": readsOnPage(action) ? action : text,
    "--color-focus": text,
    "--state-proto-fg": readsOnPage(muted) ? muted : text,
  } as CSSProperties;
}
