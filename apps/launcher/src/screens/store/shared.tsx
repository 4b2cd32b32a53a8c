// Small pieces of the store screens: the notice of a failed call, in-page
// links that run the card's own action first, and text split into paragraphs.
import type { MouseEvent, ReactNode } from "react";
import { describeError } from "../../api/describe_error";
import { isPlainClick } from "../../app/route_link";
import { routeHref, type Route } from "../../app/routes";
import { ErrorNotice } from "../../components";
import { useBundle } from "../../i18n/context";

/** A failed call as its describeError text, with "Try again" when it can be retried. */
export function CallError({ error, retry }: { error: unknown; retry?: () => void }) {
  const b = useBundle();
  return <ErrorNotice message={describeError(error, b)} {...(retry ? { retry } : {})} />;
}

export function linkHandler(route: Route, navigate: (route: Route) => void, before?: () => void) {
  return (event: MouseEvent<HTMLAnchorElement>) => {
    if (!isPlainClick(event)) return;
    event.preventDefault();
    before?.();
    navigate(route);
  };
}

/**
 * A link to a screen of the page. A plain click with the main button runs
 * `before` (the card's own action) and then navigates without reloading; a
 * modified or other-button click is left to the web view.
 */
export function StoreLink({
  route,
  navigate,
  before,
  className,
  title,
  children,
  ...rest
}: {
  route: Route;
  navigate: (route: Route) => void;
  before?: () => void;
  className?: string;
  title?: string;
  children?: ReactNode;
  "aria-label"?: string;
  tabIndex?: number;
}) {
  return (
    <a {...rest} className={className} title={title} href={routeHref(route)} onClick={linkHandler(route, navigate, before)}>
      {children}
    </a>
  );
}

/** Paragraphs of a text written with blank lines between them. */
export function paragraphs(text: string | null | undefined): string[] {
  if (!text) return [];
  return text
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
}
