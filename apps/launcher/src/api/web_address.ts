// Addresses that come from the service (its web host, studio links, checkout
// pages) are only opened when they are https, or http while the service runs
// locally, and never carry credentials.

export interface WebHostInfo {
  webUrl: string;
  env: { env: string | null };
}

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** The address as it may be opened in the browser, or null when it must not be. */
export function openableAddress(address: string, local: boolean): string | null {
  const url = parse(address.trim());
  if (!url) return null;
  const schemeOk = url.protocol === "https:" || (local && url.protocol === "http:");
  if (!schemeOk || url.username !== "" || url.password !== "") return null;
  return url.href;
}

/** The address of a page of the service's web site, or null when its web address is unusable. */
export function serviceWebAddress(host: WebHostInfo, path: string): string | null {
  const url = parse(host.webUrl);
  if (!url) return null;
  const local = host.env.env === "local";
  if (!(url.protocol === "https:" || (local && url.protocol === "http:"))) return null;
  if (url.username !== "" || url.password !== "") return null;
  return url.origin + (path.startsWith("/") ? path : "/" + path);
}
