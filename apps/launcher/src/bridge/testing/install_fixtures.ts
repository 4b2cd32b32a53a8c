// Install views and sessions for the tests of the client's own screens.
import type { InstallView, SessionState } from "../records";
import { signedInUser } from "./fake_bridge";

let serial = 0;

export function view(title: string, state: InstallView["state"], extra: Partial<InstallView> = {}): InstallView {
  serial += 1;
  const id = `00000000-0000-4000-8000-${String(serial).padStart(12, "0")}`;
  const slug = title.toLowerCase().replace(/[^a-z0-9]+/g, "-");
  return {
    game_id: id,
    slug,
    title,
    channel: "stable",
    dir: `/home/player/VelmarixGames/${slug}`,
    state,
    version: "version" in state ? state.version : null,
    build_id: null,
    bytes_done: 0,
    bytes_total: 0,
    bytes_per_second: 0,
    error: null,
    ...extra,
  };
}

export function signedIn(extra: Partial<SessionState> = {}): SessionState {
  return {
    signed_in: true,
    online: true,
    user: signedInUser(),
    last_user: null,
    consent_asked: true,
    share_play_data: false,
    ...extra,
  };
}

/** One game in every state the client's views show. */
export function everyState(): InstallView[] {
  return [
    view("Ashen Road", { status: "downloading", progress: 0.42 }, {
      bytes_done: 420_000_000, bytes_total: 1_000_000_000, bytes_per_second: 12_500_000,
    }),
    view("Brine Lantern", { status: "queued" }),
    view("Cinder Vale", { status: "paused", progress: 0.25 }, { bytes_done: 250_000_000, bytes_total: 1_000_000_000 }),
    view("Dusk Relay", { status: "verifying" }),
    view("Ember Court", { status: "update_available", version: "1.4.0", download_bytes: 86_000_000 }, { version: "1.3.2" }),
    view("Frost Ledger", { status: "installed", version: "2.0.1" }),
    view("Gloam Works", { status: "running" }, { version: "0.9.0" }),
    view("Hollow Pike", { status: "needs_repair" }, {
      version: "1.0.0",
      error: { code: "file_mismatch", text: "A file didn't match." },
    }),
    view("Ivy Moor", { status: "uninstall_unfinished" }, { version: "1.2.0" }),
  ];
}
