// A link to an address that came from the service. It is only offered when the
// address may be opened and carries no opener or referrer; a click hands the
// address to `open` (in the client, the back end's system browser), never to
// the web view.
import type { ReactNode } from "react";

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/**
 * The address as it may be opened in the browser, or null when it must not be:
 * https, or http while the service runs locally, and never with credentials.
 */
export function openableAddress(address: string, local: boolean): string | null {
  const url = parse(address.trim());
  if (!url) return null;
  const schemeOk = url.protocol === "https:" || (local && url.protocol === "http:");
  if (!schemeOk || url.username !== "" || url.password !== "") return null;
  return url.href;
}

export interface ExternalLinkProps {
  href: string;
  /** Whether the service runs locally, where plain http is allowed. */
  local: boolean;
  /** Hands the address to whoever opens it outside the page. */
  open: (address: string) => void;
  nofollow?: boolean;
  className?: string;
  children?: ReactNode;
}

export function ExternalLink({ href, local, open, nofollow, className, children }: ExternalLinkProps) {
  const address = openableAddress(href, local);
  if (address === null) return <span className={className}>{children}</span>;
  return (
    <a
      className={className}
      href={address}
      target="_blank"
      rel={nofollow ? "noopener noreferrer nofollow" : "noopener noreferrer"}
      onClick={(event) => {
        event.preventDefault();
        open(address);
      }}
    >
      {children}
    </a>
  );
}
