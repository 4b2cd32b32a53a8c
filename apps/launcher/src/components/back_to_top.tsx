// A button that appears once the page (or a scrolling element) is scrolled far
// down, and takes the reader back to the top.
import { useEffect, useState } from "react";
import { Button } from "./button";

export interface BackToTopProps {
  label: string;
  scrollElementId?: string;
  focusElementId?: string;
  threshold?: number;
}

function scroller(id: string | undefined): HTMLElement | Window {
  return (id && document.getElementById(id)) || window;
}

function offset(target: HTMLElement | Window): number {
  return target instanceof Window ? target.scrollY : target.scrollTop;
}

export function BackToTop({ label, scrollElementId, focusElementId, threshold = 900 }: BackToTopProps) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const target = scroller(scrollElementId);
    const update = () => setShown(offset(target) > threshold);
    update();
    target.addEventListener("scroll", update, { passive: true });
    return () => target.removeEventListener("scroll", update);
  }, [scrollElementId, threshold]);

  if (!shown) return null;
  const onClick = () => {
    scroller(scrollElementId).scrollTo({ top: 0 });
    if (focusElementId) document.getElementById(focusElementId)?.focus({ preventScroll: true });
  };
  return (
    <Button variant="quiet" size="sm" className="vx-back-to-top" onClick={onClick} aria-label={label}
      icon={<svg width="14" height="14" viewBox="0 0 16 16" focusable="false"><path d="M8 13V3M3.5 7.5L8 3l4.5 4.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" /></svg>}
    />
  );
}
