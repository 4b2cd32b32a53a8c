// Texts the game page derives from a slug and the service's web address.

/** The search text a slug suggests: decoded, separators as spaces, at most 100 characters. */
export function slugText(slug: string): string {
  let text = slug;
  try {
    text = decodeURIComponent(slug);
  } catch {
    // A slug that does not decode is read as it stands.
  }
  return text.replace(/[-_+.]+/g, " ").replace(/\s+/g, " ").trim().slice(0, 100);
}

/** An address on the service's web site: the web address without trailing "/", then the path. */
export function webPage(webUrl: string, prefix: "/studio/" | "/g/", slug: string): string {
  return webUrl.replace(/\/+$/, "") + prefix + encodeURIComponent(slug);
}

/** A version as the updates list shows it: exactly one lower-case "v". */
export function versionText(version: string): string {
  return "v" + version.replace(/^[vV]/, "");
}
