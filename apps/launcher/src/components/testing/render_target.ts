// A fresh element in the document with a React root in it, for component
// tests that render by hand: made before each test; after it, the root the
// test left there is unmounted and the element removed, then `cleanUp` runs.
// A test may unmount and put a new root on `host` (a restart of the page).
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

// React checks that updates in these tests are wrapped in act.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface RenderTarget {
  host: HTMLElement;
  root: Root;
}

export function useRenderTarget(cleanUp?: () => void): RenderTarget {
  const target = {} as RenderTarget;
  beforeEach(() => {
    target.host = document.createElement("div");
    document.body.append(target.host);
    target.root = createRoot(target.host);
  });
  afterEach(() => {
    act(() => target.root.unmount());
    target.host.remove();
    cleanUp?.();
  });
  return target;
}
