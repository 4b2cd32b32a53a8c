// A link to an address that came from the service. It is only offered when the
// address may be opened, carries no opener or referrer, and in the client opens
// through the back end (the system browser), never inside the web view.
import type { ReactNode } from "react";
import { openableAddress } from "../api/web_address";
import { app } from "../bridge/commands";

/** The back end's open_external; a refused or failed opening leaves the page as it is. */
export function openInBrowser(address: string): void {
  app.openExternal(address).catch(() => {});
}

export interface ExternalLinkProps {
  href: string;
  /** Whether the service runs locally, where plain http is allowed. */
  local: boolean;
  /** Hands the address to the back end; the back end's open_external unless given. */
  open?: (address: string) => void;
  nofollow?: boolean;
  className?: string;
  children?: ReactNode;
}

export function ExternalLink({ href, local, open = openInBrowser, nofollow, className, children }: ExternalLinkProps) {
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

/** Opens a service address (a checkout page, a studio link) when it is allowed; answers whether it did. */
export function openServiceAddress(address: string, local: boolean, open: (address: string) => void = openInBrowser): boolean {
  const allowed = openableAddress(address, local);
  if (allowed === null) return false;
  open(allowed);
  return true;
}
