// A link to a screen of the page: a real anchor with the route's address, so
// Ctrl-click, middle click and the context menu keep working; a plain click
// navigates inside the page instead.
import type { MouseEvent, ReactNode } from "react";
import type { NavigateOptions } from "./hosts";
import { routeHref, type Route } from "./routes";

export function isPlainClick(event: MouseEvent): boolean {
  return !event.defaultPrevented && event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.altKey;
}

export interface RouteLinkProps {
  route: Route;
  navigate: (route: Route, options?: NavigateOptions) => void;
  className?: string;
  children?: ReactNode;
  "aria-current"?: "page";
}

export function RouteLink({ route, navigate, className, children, ...rest }: RouteLinkProps) {
  return (
    <a
      {...rest}
      className={className}
      href={routeHref(route)}
      onClick={(event) => {
        if (!isPlainClick(event)) return;
        event.preventDefault();
        navigate(route);
      }}
    >
      {children}
    </a>
  );
}
