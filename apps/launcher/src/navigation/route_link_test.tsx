// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useRenderTarget } from "../components/testing/render_target";
import { RouteLink } from "./route_link";
import type { Route } from "./routes";
import { mountConsole, type MountedConsole } from "./testing/console_test_host";

const target = useRenderTarget();
const GAME: Route = { name: "game", slug: "ember-run" };

// Clicks the link as the web view would and says whether the page kept the
// click to itself (its default, leaving or opening a tab, prevented).
function click(link: HTMLAnchorElement, init: MouseEventInit, before?: (event: MouseEvent) => void): boolean {
  const event = new MouseEvent("click", { bubbles: true, cancelable: true, ...init });
  if (before) link.addEventListener("click", before, { once: true, capture: true });
  act(() => void link.dispatchEvent(event));
  return event.defaultPrevented;
}

describe("route link", () => {
  it.each<[string, boolean, MouseEventInit]>([
    ["a plain click", true, { button: 0 }],
    ["Ctrl", false, { button: 0, ctrlKey: true }],
    ["Meta", false, { button: 0, metaKey: true }],
    ["Shift", false, { button: 0, shiftKey: true }],
    ["Alt", false, { button: 0, altKey: true }],
    ["the middle button", false, { button: 1 }],
  ])("%s: navigates in the page=%s", (_name, inPage, init) => {
    const seen: string[] = [];
    act(() =>
      target.root.render(
        <RouteLink route={GAME} navigate={(route) => seen.push(`navigate ${route.name}`)} before={() => seen.push("before")}>
          Ember Run
        </RouteLink>,
      ),
    );
    const link = target.host.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("#/g/ember-run");
    expect(click(link, init)).toBe(inPage);
    expect(seen).toEqual(inPage ? ["before", "navigate game"] : []);
  });

  it("leaves a click that something before it already handled", () => {
    const seen: Route[] = [];
    act(() => target.root.render(<RouteLink route={GAME} navigate={(route) => seen.push(route)}>Ember Run</RouteLink>));
    click(target.host.querySelector("a")!, { button: 0 }, (event) => event.preventDefault());
    expect(seen).toEqual([]);
  });

  it("marks the link to the screen shown now", () => {
    act(() => target.root.render(<><RouteLink route={GAME} navigate={() => undefined} current>a</RouteLink><RouteLink route={GAME} navigate={() => undefined}>b</RouteLink></>));
    expect([...target.host.querySelectorAll("a")].map((a) => a.getAttribute("aria-current"))).toEqual(["page", null]);
  });
});

describe("route link inside a host's screens", () => {
  let mounted: MountedConsole | undefined;
  afterEach(() => {
    mounted?.unmount();
    mounted = undefined;
  });

  it("navigates through the host without being given a navigate", async () => {
    const file: Route = { name: "curation.file", id: "g-1" };
    mounted = await mountConsole({ name: "curation.queue" }, () => <RouteLink route={file}>Open</RouteLink>);
    const link = mounted.container.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("#/curation/g-1");
    click(link, { button: 0 });
    expect(mounted.navigations).toEqual([file]);
  });
});
