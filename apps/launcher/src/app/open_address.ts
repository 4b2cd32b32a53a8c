// Opening service addresses (a checkout page, a studio link) in the system
// browser through the back end, only when the address may be opened.
import { app } from "../bridge/commands";
import { openableAddress } from "../components";

/** The back end's open_external; a refused or failed opening leaves the page as it is. */
export function openInBrowser(address: string): void {
  app.openExternal(address).catch(() => {});
}

/** Opens a service address when it is allowed; answers whether it did. */
export function openServiceAddress(address: string, local: boolean, open: (address: string) => void = openInBrowser): boolean {
  const allowed = openableAddress(address, local);
  if (allowed === null) return false;
  open(allowed);
  return true;
}
