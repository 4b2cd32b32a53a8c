// The records the back end answers with, as the page reads them.

export type Channel = "stable" | "beta" | "demo";

export interface UiError {
  code: string;
  text: string;
  params?: Record<string, unknown>;
}

export interface Consent {
  ads: boolean;
  analytics: boolean;
  diagnostics: boolean;
}

export interface Studio {
  id: string;
  name: string;
  role: string;
  publish_access: string | null;
}

export interface Me {
  id: string;
  studios: Studio[];
  locale: string | null;
  email: string;
  display_name: string | null;
  consent: Consent | null;
  roles: string[];
}

export interface LastUser {
  id: string;
  display_name: string | null;
  roles: string[];
  has_studio: boolean;
}

export interface AppInfo {
  version: string;
  build_env: string;
  forced_locale: string | null;
  api_url: string;
  web_url: string;
  install_id: string;
  local: boolean;
  simulated: string[];
  signing_key_ids: string[];
  library_dir: string | null;
}

export interface SessionState {
  signed_in: boolean;
  online: boolean;
  user: Me | null;
  last_user: LastUser | null;
  consent_asked: boolean;
  share_play_data: boolean;
}

export type InstallState =
  | { status: "queued" }
  | { status: "downloading"; progress: number }
  | { status: "paused"; progress: number }
  | { status: "verifying" }
  | { status: "installed"; version: string }
  | { status: "update_available"; download_bytes: number; version: string }
  | { status: "running" }
  | { status: "needs_repair" }
  | { status: "not_installed" };

export interface InstallView {
  game_id: string;
  slug: string;
  title: string;
  channel: Channel;
  dir: string;
  state: InstallState;
  version: string | null;
  build_id: string | null;
  bytes_done: number;
  bytes_total: number;
  bytes_per_second: number;
  error: UiError | null;
}

export interface GameRef {
  id: string;
  slug: string;
  title: string;
}

export interface Notice {
  level: "error" | "info";
  message: UiError;
}

export type SessionChanged = { ok: true } | { ok: false; message?: UiError };

export interface DeepLink {
  slug: string;
}

export type UpdateStatus =
  | { status: "disabled" }
  | { status: "idle" }
  | { status: "checking" }
  | { status: "up_to_date" }
  | { status: "downloading"; version: string; percent: number | null }
  | { status: "ready"; version: string }
  | { status: "failed"; message: string }
  | { status: "installing"; version: string };

export interface UpdateSnapshot {
  status: UpdateStatus;
  current_version: string;
  required: boolean;
  notes: string | null;
}

export type RestartOutcome =
  | { outcome: "restarting" }
  | { outcome: "blocked"; running: string[]; writing: string[]; downloads: number };

export interface PickedFolder {
  token: string;
  path: string;
  name: string;
  files: number;
  bytes: number;
  exes: string[];
  exes_truncated: boolean;
}

export interface PushRequest {
  folder_token: string;
  game_id: string;
  slug: string;
  channel: string;
  version: string;
  exe: string;
  charter_version: string;
}

export interface PushProgress {
  phase: string;
  bytes_done: number;
  bytes_total: number;
  chunks_done: number;
  chunks_total: number;
}

export interface PushResult {
  build_id: string;
  bytes_uploaded: number;
  channel: string;
  chunks_total: number;
  chunks_uploaded: number;
  download_size: number;
  exe: string;
  files: number;
  game_id: string;
  game_status: string;
  install_size: number;
  manifest_id: string;
  promoted: boolean;
  review_required: boolean;
  scan_status: string | null;
  slug: string;
  status: string;
  version: string;
}

export type PushEvent =
  | { state: "running"; game_id: string; progress: PushProgress }
  | { state: "done"; game_id: string; result: PushResult }
  | { state: "cancelled"; game_id: string }
  | { state: "failed"; game_id: string; error: UiError };
