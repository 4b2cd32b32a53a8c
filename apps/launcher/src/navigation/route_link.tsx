// A link to a screen of the page: a real anchor with the route's address, so
// Ctrl-click, middle click and the context menu keep working; a plain click
// navigates inside the page instead. Every in-page link of the shell and the
// screens is this one, so the rule for a plain click lives in one place.
import type { MouseEvent, ReactNode } from "react";
import { useHostNavigate, type Navigate } from "./hosts";
import { routeHref, type Route } from "./routes";

/** A click the page handles itself: the main button, no modifier, not already handled. */
function isPlainClick(event: MouseEvent): boolean {
  return !event.defaultPrevented && event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.altKey;
}

/**
 * What an element that is a link to a route needs (a kit row or card takes
 * them as props): the route's address, and a click handler that on a plain
 * click runs `before` (a card's own action) and then navigates without
 * reloading; any other click is left to the web view.
 */
export function routeLink(route: Route, navigate: Navigate, before?: () => void) {
  return {
    href: routeHref(route),
    onNavigate: (event: MouseEvent<HTMLAnchorElement>) => {
      if (!isPlainClick(event)) return;
      event.preventDefault();
      before?.();
      navigate(route);
    },
  };
}

export interface RouteLinkProps {
  route: Route;
  /** Where the link is not inside a host's screens; inside, the host's navigate. */
  navigate?: Navigate;
  /** Runs on a plain click before the page navigates. */
  before?: () => void;
  /** The link to the screen shown now (aria-current="page"). */
  current?: boolean;
  className?: string;
  title?: string;
  "aria-label"?: string;
  tabIndex?: number;
  children?: ReactNode;
}

export function RouteLink({ route, navigate, before, current, className, title, children, ...rest }: RouteLinkProps) {
  const hosted = useHostNavigate();
  const go = navigate ?? hosted;
  if (!go) throw new Error("A RouteLink outside the hosts' screens needs its navigate.");
  const { href, onNavigate } = routeLink(route, go, before);
  return (
    <a {...rest} className={className} title={title} href={href} onClick={onNavigate} aria-current={current ? "page" : undefined}>
      {children}
    </a>
  );
}
