// A stand-in for the native back end: every command of the command surface and
// every event, over an in-memory model. Its answers and the events it sends
// itself have the forms of the shared examples in testdata/bridge (checked on
// every answer: one that strays fails the call loudly), and the commands that
// the back end answers with JSON text answer text here too. Unit tests install it with
// `setTransport`; browser tests inject its bundle at document start and drive
// it through `window.__velmarixFake`.
import { COMMANDS, type Command, type EventName } from "../commands";
import { EVENT_LISTEN, EVENT_UNLISTEN } from "../bridge";
import type { NativeTransport } from "../transport";
import {
  answerProblem,
  exampleAnswer,
  payloadProblem,
  pickedFolderText,
  restartOutcomeText,
  snapshotText,
} from "./fixtures";
import type {
  AppInfo,
  Channel,
  InstallState,
  InstallView,
  PickedFolder,
  PushRequest,
  SessionState,
  UiError,
  UpdateSnapshot,
} from "../records";

export interface FakeModel {
  appInfo: AppInfo;
  session: SessionState;
  metaEnv: string;
  accessToken: string | null;
  // False: no keyring answers, and every token look-up fails as the back end's does.
  keyring: boolean;
  // The keyring keeps a sign-in and is locked: every token look-up says so.
  keyringLocked: boolean;
  installs: InstallView[];
  playtime: Record<string, number>;
  pendingLink: string | null;
  nextLibraryFolder: string | null;
  nextPick: PickedFolder | null;
  update: UpdateSnapshot;
  pushRunning: string | null;
  pickedToken: string | null;
  interfaceLocale: string | null;
  tracked: Array<{ name: string; gameId: string | null; props: unknown }>;
  opened: string[];
  // The outcome a browser sign-in reports through "session-changed";
  // "no_browser" waits after "sign-in-browser-failed".
  signInOutcome: "ok" | "fail" | "wait" | "no_browser";
  // Answer delays in ms by command, to let tests hold the page at a step.
  delays: Record<string, number>;
  // Commands whose answers wait until `release` is called for them.
  held: string[];
  // A start that fails after the launch's checks began: sent as a notice and
  // answered, as the back end does.
  launchFailure: UiError | null;
  // Browser sign-ins started; each has an address of its own.
  signIns: number;
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeControl {
  model: FakeModel;
  calls: FakeCall[];
  emit(event: EventName, payload?: unknown): void;
  failNext(command: string, error: unknown): void;
  listenerCount(event: EventName): number;
  // Lets the held answers of a command go, and answers it at once from now on.
  release(command: string): void;
  // A game link reaching the client: it becomes the pending link and is announced.
  deepLink(slug: string): void;
  // A change of the self-update status, announced as the back end does.
  setUpdate(snapshot: UpdateSnapshot): void;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const CHANNELS = ["stable", "beta", "demo"];
const TRACKED = ["game.viewed", "game.impressed", "search.performed", "search.result_clicked", "checkout.started"];

const err = (code: string, text: string, params?: Record<string, unknown>): UiError =>
  params ? { code, text, params } : { code, text };

export function defaultModel(): FakeModel {
  return {
    appInfo: exampleAnswer<AppInfo>("app_info", "production"),
    session: exampleAnswer<SessionState>("session", "signed_out"),
    metaEnv: "production",
    accessToken: null,
    keyring: true,
    keyringLocked: false,
    installs: [],
    playtime: {},
    pendingLink: null,
    nextLibraryFolder: null,
    nextPick: null,
    update: exampleAnswer<UpdateSnapshot>("client_update_state", "up_to_date"),
    pushRunning: null,
    pickedToken: null,
    interfaceLocale: null,
    tracked: [],
    opened: [],
    signInOutcome: "ok",
    delays: {},
    held: [],
    launchFailure: null,
    signIns: 0,
  };
}

export function signedInUser(): SessionState["user"] {
  return {
    id: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
    studios: [],
    locale: null,
    email: "player@velmarix.test",
    display_name: "Player One",
    consent: { ads: false, analytics: false, diagnostics: false },
    roles: ["player"],
  };
}

export function createFakeBridge(initial: Partial<FakeModel> = {}): { transport: NativeTransport; control: FakeControl } {
  const model: FakeModel = { ...defaultModel(), ...initial };
  const calls: FakeCall[] = [];
  const failures = new Map<string, unknown>();
  const waiting = new Map<string, Array<() => void>>();
  const callbacks = new Map<number, (message: unknown) => void>();
  const subscriptions = new Map<number, { event: string; handler: number }>();
  let nextId = 1;

  function emit(event: EventName, payload: unknown = null) {
    for (const [id, sub] of subscriptions) {
      if (sub.event === event) callbacks.get(sub.handler)?.({ event, id, payload });
    }
  }
  // The events the fake sends by itself keep the back end's forms.
  function announce(event: EventName, payload: unknown = null) {
    const problem = payloadProblem(event, payload);
    if (problem) throw new Error(`fake back end: "${event}" payload breaks its form: ${problem}`);
    emit(event, payload);
  }
  const later = (fn: () => void, ms = 10) => setTimeout(fn, ms);
  const installsChanged = () => later(() => announce("installs-changed"));

  const requireGame = (gameId: unknown, channel: unknown) => {
    if (typeof gameId !== "string" || gameId.length !== 36 || !UUID.test(gameId)) throw err("unknown_game", "Unknown game.");
    if (typeof channel !== "string" || !CHANNELS.includes(channel)) throw err("unknown_channel", "Unknown channel.");
  };
  const entry = (gameId: string, channel: string) =>
    model.installs.find((v) => v.game_id === gameId && v.channel === channel);
  const setState = (view: InstallView, state: InstallState) => {
    view.state = state;
    installsChanged();
  };
  const idle = (gameId: string, channel: string): InstallView => {
    const view = entry(gameId, channel);
    if (!view) throw err("not_installed", "This game is not installed.");
    const s = view.state.status;
    if (s === "queued" || s === "downloading" || s === "verifying") throw err("busy", "Wait for the current operation to finish.");
    if (s === "running") throw err("close_game_first", "Close the game first.");
    return view;
  };
  const signedIn = () => model.session.signed_in;

  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    app_info: () => model.appInfo,
    session: () => model.session,
    installs: () =>
      [...model.installs].sort((a, b) => a.title.localeCompare(b.title) || a.channel.localeCompare(b.channel)),
    local_playtime: () => model.playtime,
    install: ({ game, channel }) => {
      const g = (game ?? {}) as { id?: string; slug?: string; title?: string };
      requireGame(g.id, channel);
      if (!signedIn()) throw err("sign_in_to_install", "Sign in to install games.");
      const existing = entry(g.id!, channel as string);
      if (existing) {
        if (existing.state.status === "paused") setState(existing, { status: "queued" });
        return null;
      }
      model.installs.push({
        game_id: g.id!,
        slug: g.slug ?? "",
        title: g.title ?? "",
        channel: channel as Channel,
        dir: `${model.appInfo.library_dir}/${g.slug}`,
        state: { status: "queued" },
        version: null,
        build_id: null,
        bytes_done: 0,
        bytes_total: 0,
        bytes_per_second: 0,
        error: null,
      });
      installsChanged();
      return null;
    },
    pause: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      const view = entry(gameId as string, channel as string);
      if (view && (view.state.status === "queued" || view.state.status === "downloading")) {
        const progress = view.state.status === "downloading" ? view.state.progress : 0;
        setState(view, { status: "paused", progress });
      }
      return null;
    },
    resume: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      const view = entry(gameId as string, channel as string);
      if (!view) throw err("not_installed", "This game is not installed.");
      if (view.state.status === "paused") setState(view, { status: "queued" });
      return null;
    },
    cancel: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      const view = entry(gameId as string, channel as string);
      if (view && ["queued", "paused", "downloading"].includes(view.state.status)) {
        if (view.version) setState(view, { status: "installed", version: view.version });
        else {
          model.installs = model.installs.filter((v) => v !== view);
          installsChanged();
        }
      }
      return null;
    },
    update: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      setState(idle(gameId as string, channel as string), { status: "queued" });
      return null;
    },
    repair: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      setState(idle(gameId as string, channel as string), { status: "queued" });
      return null;
    },
    verify: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      const view = idle(gameId as string, channel as string);
      const before = view.state;
      setState(view, { status: "verifying" });
      later(() => {
        view.state = before;
        announce("installs-changed");
        announce("notice", { level: "info", message: err("files_verified", "All files verified.", { count: "12" }), game_id: gameId });
      }, 30);
      return null;
    },
    play: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      const view = entry(gameId as string, channel as string);
      if (!view) throw err("not_installed", "This game is not installed.");
      if (view.state.status === "running") throw err("already_running", "This game is already running.");
      if (view.state.status !== "installed" && view.state.status !== "update_available")
        throw err("not_ready", "This game is not ready to play.");
      if (model.launchFailure) {
        announce("installs-changed");
        announce("notice", { level: "error", message: model.launchFailure, game_id: gameId });
        throw model.launchFailure;
      }
      setState(view, { status: "running" });
      return null;
    },
    uninstall: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      const view = idle(gameId as string, channel as string);
      model.installs = model.installs.filter((v) => v !== view);
      installsChanged();
      return null;
    },
    open_folder: ({ gameId, channel }) => {
      requireGame(gameId, channel);
      const view = entry(gameId as string, channel as string);
      if (!view) throw err("not_installed", "This game is not installed.");
      model.opened.push(view.dir);
      return null;
    },
    sign_in: () => {
      model.signIns += 1;
      // The service's sign-in page as the back end opens it, with a state of
      // its own each time.
      const address = `${model.appInfo.web_url}/auth/client?install_id=${model.appInfo.install_id}&state=fake-${model.signIns}`;
      if (model.signInOutcome === "wait") return address;
      if (model.signInOutcome === "no_browser") {
        later(() => announce("sign-in-browser-failed", { url: address }));
        return address;
      }
      later(() => {
        // The sign-in finished in the browser has nowhere to be kept.
        if (!model.keyring) {
          announce("session-changed", { ok: false, message: err("no_keyring", "No keyring.") });
        } else if (model.signInOutcome === "ok") {
          model.session = { ...model.session, signed_in: true, user: signedInUser() };
          model.accessToken = "fake-access-token";
          announce("session-changed", { ok: true });
        } else {
          announce("session-changed", { ok: false, message: err("sign_in", "Sign-in failed.") });
        }
      });
      return address;
    },
    sign_in_cancel: () => null,
    dev_sign_in: ({ email }) => {
      if (model.metaEnv !== "local") throw err("local_only", "This sign-in only exists in the local environment.");
      if (typeof email !== "string" || email.length > 254 || !email.includes("@") || /[\u0000-\u001f\u007f]/.test(email))
        throw err("enter_email", "Enter an e-mail address.");
      if (!model.keyring) throw err("no_keyring", "No keyring.");
      model.session = { ...model.session, signed_in: true, user: { ...signedInUser()!, email } };
      model.accessToken = "fake-access-token";
      return null;
    },
    sign_out: () => {
      model.pushRunning = null;
      model.pickedToken = null;
      model.session = { ...model.session, signed_in: false, user: null, last_user: null };
      model.accessToken = null;
      return null;
    },
    access_token: () => {
      if (!model.keyring) throw { code: "no_keyring", text: "No keyring." };
      if (model.keyringLocked) throw { code: "keyring_locked", text: "The keyring is locked." };
      return model.session.signed_in ? model.accessToken : null;
    },
    set_consent: ({ share }) => {
      model.session = { ...model.session, share_play_data: Boolean(share), consent_asked: true };
      return null;
    },
    check_updates: () => null,
    choose_library_folder: () => {
      if (model.nextLibraryFolder) model.appInfo = { ...model.appInfo, library_dir: model.nextLibraryFolder };
      return model.nextLibraryFolder;
    },
    open_external: ({ url }) => {
      if (typeof url !== "string" || url.length > 2048 || /[\s\u0000-\u001f\u007f]/.test(url))
        throw err("link_refused", "This link cannot be opened.");
      if (!/^https?:\/\//i.test(url)) throw err("other", "Only web addresses can be opened.");
      model.opened.push(url);
      return null;
    },
    take_pending_link: () => {
      const slug = model.pendingLink;
      model.pendingLink = null;
      return slug;
    },
    set_interface_locale: ({ locale }) => {
      if (typeof locale === "string" && ["en", "fr", "es", "de"].includes(locale)) model.interfaceLocale = locale;
      return null;
    },
    track: ({ name, gameId, props }) => {
      if (typeof name !== "string" || !TRACKED.includes(name)) throw err("invalid_event", "Invalid event.");
      if (gameId !== null && gameId !== undefined && (typeof gameId !== "string" || !UUID.test(gameId)))
        throw err("unknown_game", "Unknown game.");
      if (typeof props !== "object" || props === null || Array.isArray(props) || JSON.stringify(props).length > 4096)
        throw err("invalid_event", "Invalid event.");
      model.tracked.push({ name, gameId: (gameId as string | null) ?? null, props });
      return null;
    },
    client_update_state: () => snapshotText(model.update),
    client_update_check: () => snapshotText(model.update),
    client_update_restart: ({ confirm }) => {
      const running = model.installs.filter((v) => v.state.status === "running").map((v) => v.title);
      const downloads = model.installs.filter((v) => ["queued", "downloading"].includes(v.state.status)).length;
      if (model.update.status !== "ready") throw err("no_update_ready", "No update is ready.");
      if (running.length || (downloads && !confirm)) return restartOutcomeText({ outcome: "blocked", running, writing: [], downloads });
      return restartOutcomeText({ outcome: "restarting" });
    },
    workshop_pick_folder: () => {
      model.pickedToken = model.nextPick?.token ?? null;
      return model.nextPick ? pickedFolderText(model.nextPick) : null;
    },
    workshop_push: ({ request }) => {
      const r = (request ?? {}) as PushRequest;
      if (!signedIn()) throw err("sign_in", "Sign in to continue.");
      if (!model.pickedToken || r.folder_token !== model.pickedToken) throw err("pick_folder_again", "Choose the build folder again.");
      if (model.pushRunning) throw err("push_running", "An upload is already in progress.");
      model.pushRunning = r.game_id;
      const progress = { phase: "uploading", bytes_done: 50, bytes_total: 100, chunks_done: 1, chunks_total: 2 };
      later(() => announce("workshop-push", { game_id: r.game_id, progress, state: "running" }));
      later(() => {
        if (model.pushRunning !== r.game_id) return;
        model.pushRunning = null;
        announce("workshop-push", {
          game_id: r.game_id,
          result: {
            build_id: "0190a0b0-0000-7000-8000-000000000001",
            bytes_uploaded: 100,
            channel: r.channel,
            chunks_total: 2,
            chunks_uploaded: 2,
            download_size: 100,
            exe: r.exe,
            files: 1,
            game_id: r.game_id,
            game_status: "draft",
            install_size: 100,
            manifest_id: "0".repeat(64),
            promoted: true,
            review_required: false,
            scan_status: null,
            slug: r.slug,
            status: "ready",
            version: r.version,
          },
          state: "done",
        });
      }, 40);
      return null;
    },
    workshop_push_cancel: () => {
      const gameId = model.pushRunning;
      if (gameId) {
        model.pushRunning = null;
        later(() => announce("workshop-push", { game_id: gameId, state: "cancelled" }));
      }
      return null;
    },
    workshop_push_running: () => model.pushRunning,
  };

  const transport: NativeTransport = {
    invoke(command, args) {
      calls.push({ command, args });
      return new Promise((resolve, reject) => {
        const answer = () => {
          if (failures.has(command)) {
            const failure = failures.get(command);
            failures.delete(command);
            reject(failure);
            return;
          }
          if (command === EVENT_LISTEN) {
            const id = nextId++;
            subscriptions.set(id, { event: String(args.event), handler: Number(args.handler) });
            resolve(id);
            return;
          }
          if (command === EVENT_UNLISTEN) {
            subscriptions.delete(Number(args.eventId));
            resolve(null);
            return;
          }
          const handler = handlers[command];
          if (!handler) {
            reject(`Command ${command} not found`);
            return;
          }
          let answer: unknown;
          try {
            // Answers cross the bridge as JSON.
            answer = JSON.parse(JSON.stringify(handler(args) ?? null));
          } catch (failure) {
            reject(failure);
            return;
          }
          const problem = answerProblem(command as Command, answer);
          if (problem) reject(new Error(`fake back end: the answer of ${command} breaks its form: ${problem}`));
          else resolve(answer);
        };
        const delay = model.delays[command];
        if (model.held.includes(command)) waiting.set(command, [...(waiting.get(command) ?? []), answer]);
        else if (delay) setTimeout(answer, delay);
        else queueMicrotask(answer);
      });
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  const control: FakeControl = {
    model,
    calls,
    emit,
    failNext: (command, error) => void failures.set(command, error),
    listenerCount: (event) => [...subscriptions.values()].filter((s) => s.event === event).length,
    release(command) {
      model.held = model.held.filter((c) => c !== command);
      const answers = waiting.get(command) ?? [];
      waiting.delete(command);
      for (const answer of answers) answer();
    },
    deepLink(slug) {
      model.pendingLink = slug;
      announce("deep-link", { slug });
    },
    setUpdate(snapshot) {
      model.update = snapshot;
      announce("client-update", snapshot);
    },
  };

  // Keeps the handler table honest: every command of the surface is served.
  for (const command of COMMANDS) if (!handlers[command]) throw new Error(`fake bridge lacks ${command}`);
  return { transport, control };
}
