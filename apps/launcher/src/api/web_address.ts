// The address of a page of the service's web site: https, or http while the
// service runs locally, and never with credentials.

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

/** The address of a page of the service's web site, or null when its web address is unusable. */
export function serviceWebAddress(host: WebHostInfo, path: string): string | null {
  const url = parse(host.webUrl);
  if (!url) return null;
  const local = host.env.env === "local";
  if (!(url.protocol === "https:" || (local && url.protocol === "http:"))) return null;
  if (url.username !== "" || url.password !== "") return null;
  return url.origin + (path.startsWith("/") ? path : "/" + path);
}
