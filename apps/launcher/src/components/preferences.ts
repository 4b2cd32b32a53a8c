// View preferences kept in the web view's local storage under "velmarix.pref.".

const PREFIX = "velmarix.pref.";

export function readPreference<T extends string>(name: string, allowed: readonly T[], fallback: T): T {
  try {
    const stored = localStorage.getItem(PREFIX + name);
    return stored !== null && (allowed as readonly string[]).includes(stored) ? (stored as T) : fallback;
  } catch {
    return fallback;
  }
}

export function writePreference(name: string, value: string): void {
  try {
    localStorage.setItem(PREFIX + name, value);
  } catch {
    // A storage that refuses writes leaves the preference for this page's life only.
  }
}
