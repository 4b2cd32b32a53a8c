// The build upload panel of a game's Builds tab: checks that the member and
// the studio may publish, picks a build folder through the back end, signs the
// charter when needed, starts the publication and follows it through the
// page-wide push store.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { ApiError } from "../../api/errors";
import { useResource } from "../../api/use_resource";
import { useConsoleHost, type ApiClient, type BuildUploadProps } from "../../navigation/hosts";
import { invoke } from "../../bridge/bridge";
import { PickedFolder, readJsonAnswer, type PushProgress, type PushResult, type UiError } from "../../bridge/records";
import { isUiError, translateUiError } from "../../bridge/ui_error";
import { Button, ErrorNotice, Field, LoadingRows, Notice, Panel, ProgressBar, Select, TextInput } from "../../components";
import { fillUser, USER_MARK } from "../../components/user_text";
import type { Bundle } from "../../i18n/bundle";
import { useBundle } from "../../i18n/context";
import type { PublishAccess } from "../../schemas/studios";
import { CHANNELS, type Channel, type StudioRole } from "../../schemas/values";
import { asUiError, isLocalFailure, pushStore, usePushState, type PushStore } from "../../stores/push";
import { PublishAccessPanel } from "./publish_access_panel";
import { CommitmentList, failureText, versionTag } from "./shared";

export const LARGE_FOLDER_BYTES = 20 * 1024 ** 3;
export const LARGE_FOLDER_FILES = 50_000;
const COMMITMENTS = 7;

export type AccessCheck =
  | { kind: "checking" }
  | { kind: "role" }
  | { kind: "closed"; access: PublishAccess | null }
  | { kind: "open" }
  | { kind: "error"; error: unknown };

export function isClosedCode(code: string): boolean {
  return code === "publish_closed" || code === "publish_not_allowed" || code.startsWith("publish_access");
}

/** Whether this member may publish this game now, as far as the page can tell before trying. */
export async function checkPublishAccess(
  api: ApiClient,
  game: { slug: string; studio: { id: string } },
  role: StudioRole | null,
): Promise<AccessCheck> {
  if (role !== "owner" && role !== "developer") return { kind: "role" };
  let access: PublishAccess | null = null;
  try {
    access = await api.studios.publishAccess(game.studio.id);
  } catch {
    // Unread access leaves the decision to the publishing check below.
  }
  if (access && !access.can_publish) return { kind: "closed", access };
  try {
    await api.publish.game(game.slug);
    return { kind: "open" };
  } catch (error) {
    if (error instanceof ApiError && isClosedCode(error.code)) return { kind: "closed", access };
    if (error instanceof ApiError && error.code === "forbidden") return { kind: "role" };
    return { kind: "error", error };
  }
}

/** The text of a back-end failure; a failure the page made of a program error reads as the generic sentence. */
export function uiErrorText(b: Bundle, error: UiError): string {
  return isLocalFailure(error) ? b.t.store.genericError : translateUiError(b, error);
}

export function BuildUploadPanel({ game, role, onChange, store: given }: BuildUploadProps & { store?: PushStore }) {
  const host = useConsoleHost();
  const b = useBundle();
  const w = b.t.launcher.workshop;
  const store = given ?? pushStore();
  const push = usePushState(store);
  const [check, setCheck] = useState<AccessCheck>({ kind: "checking" });
  const [round, setRound] = useState(0);
  const recheck = () => setRound((r) => r + 1);

  useEffect(() => {
    let live = true;
    setCheck({ kind: "checking" });
    checkPublishAccess(host.api, game, role).then((result) => live && setCheck(result));
    return () => {
      live = false;
    };
  }, [host.api, game.slug, game.studio.id, role, round]);

  const mine = push.state !== "idle" && push.gameId === game.id;
  const failedClosed = mine && push.state === "failed" && isClosedCode(push.error.code);

  // A failure with a closed code asks again whether the studio may publish.
  const lastFailure = useRef<unknown>(null);
  useEffect(() => {
    if (failedClosed && push.state === "failed" && lastFailure.current !== push.error) {
      lastFailure.current = push.error;
      recheck();
    }
  }, [failedClosed, push]);

  // The build list and the game are reloaded once per finished publication.
  const lastDone = useRef<PushResult | null>(null);
  useEffect(() => {
    if (mine && push.state === "done" && lastDone.current !== push.result) {
      lastDone.current = push.result;
      onChange();
    }
  }, [mine, push, onChange]);

  const closed = check.kind === "closed" || failedClosed;
  const inStudio = host.user?.studios.find((s) => s.id === game.studio.id);
  const runningHere = mine && push.state === "running";
  const doneHere = mine && push.state === "done";

  let status = null;
  if (closed)
    status = inStudio ? (
      <PublishAccessPanel
        studio={inStudio}
        onChange={() => {
          store.reset();
          recheck();
        }}
      />
    ) : (
      <Panel className="ws-closed">
        <p className="vx-heading">{w.closedTitle}</p>
        <p className="vx-small">{w.closedText}</p>
      </Panel>
    );
  else if (runningHere) status = <ProgressView progress={push.progress} cancel={() => store.cancel()} />;
  else if (doneHere) status = <ResultView result={push.result} />;
  else if (check.kind === "role") status = <Notice>{w.roleText}</Notice>;
  else if (check.kind === "error") status = <ErrorNotice message={failureText(check.error, b)} retry={recheck} />;
  else if (check.kind === "checking") status = <LoadingRows count={2} />;

  return (
    <section className="vx-panel ws-upload ws-stack" aria-labelledby="ws-upload-title">
      <h2 id="ws-upload-title" className="vx-heading">{fillUser(w.uploadTitle(USER_MARK), game.title)}</h2>
      {status}
      {check.kind === "open" && !closed && (
        <div className="ws-stack" hidden={runningHere || doneHere}>
          {mine && push.state === "failed" && <Notice tone="error">{uiErrorText(b, push.error)}</Notice>}
          {mine && push.state === "cancelled" && <Notice>{w.cancelled}</Notice>}
          {push.state === "running" && !mine && <Notice>{b.t.launcher.native.push_running}</Notice>}
          <UploadForm game={game} store={store} otherRunning={push.state === "running" && !mine} changed={onChange} />
        </div>
      )}
      {doneHere && (
        <div className="ws-actions">
          <Button onClick={() => store.reset()}>{w.uploadAnother}</Button>
        </div>
      )}
    </section>
  );
}

function ProgressView({ progress, cancel }: { progress: PushProgress | null; cancel: () => void }) {
  const b = useBundle();
  const w = b.t.launcher.workshop;
  const phases = w.phase as Record<string, string>;
  const phase = progress?.phase ?? "checking";
  const title = Object.hasOwn(phases, phase) ? phases[phase]! : phases.checking!;
  let line = "";
  let value: number | null = null;
  if (progress && (phase === "reading" || phase === "uploading") && progress.bytes_total > 0) {
    line = w.progress(b.fmt.bytes(progress.bytes_done), b.fmt.bytes(progress.bytes_total));
    value = progress.bytes_done / progress.bytes_total;
    if (phase === "uploading" && progress.chunks_total > 0)
      line += " · " + w.blocks(b.fmt.number(progress.chunks_done), b.fmt.number(progress.chunks_total));
  }
  return (
    <div className="ws-progress ws-stack" aria-live="polite">
      <p className="vx-heading">{title}</p>
      <p className="vx-small vx-muted ws-progress-line">{line}</p>
      <ProgressBar value={value} label={title} />
      <div className="ws-actions">
        <Button size="sm" disabled={phase === "finalizing" || phase === "publishing"} onClick={cancel}>{w.cancelUpload}</Button>
      </div>
    </div>
  );
}

function channelText(b: Bundle, channel: string): string {
  return Object.hasOwn(b.labels.CHANNEL_LABELS, channel) ? b.labels.CHANNEL_LABELS[channel as Channel] : channel;
}

function ResultView({ result }: { result: PushResult }) {
  const b = useBundle();
  const w = b.t.launcher.workshop;
  const channel = channelText(b, result.channel);
  let outcome: string;
  if (result.review_required) outcome = w.doneReview;
  else if (result.promoted && result.game_status === "released") outcome = w.doneLive(channel);
  else if (result.promoted) outcome = w.doneNotReleased(channel);
  else outcome = w.doneProcessing;
  return (
    <Notice>
      <strong>{w.doneTitle(versionTag(result.version))}</strong> {outcome}
      <span className="ws-done-line vx-small">
        {w.doneSent(b.fmt.number(result.chunks_uploaded), b.fmt.number(result.chunks_total), b.fmt.bytes(result.bytes_uploaded))}
      </span>
      {result.scan_status === "skipped_local" && <span className="ws-done-line vx-small">{w.notScanned}</span>}
    </Notice>
  );
}

export function chosenExe(current: string, exes: readonly string[]): string {
  return exes.includes(current) ? current : (exes[0] ?? "");
}

function UploadForm({ game, store, otherRunning, changed }: {
  game: BuildUploadProps["game"]; store: PushStore; otherRunning: boolean; changed: () => void;
}) {
  const host = useConsoleHost();
  const b = useBundle();
  const w = b.t.launcher.workshop;
  const native = b.t.launcher.native;
  const charter = useResource(() => host.api.store.charter(), [host.api]);
  const [kept] = useState(() => store.draft(game.id));
  const [folder, setFolder] = useState<PickedFolder | null>(kept?.folder ?? null);
  const [exe, setExe] = useState(kept?.exe ?? "");
  const [version, setVersion] = useState(kept?.version ?? "");
  const [channel, setChannel] = useState<Channel>(kept?.channel ?? "stable");
  const [signed, setSigned] = useState(game.checklist.charter);
  const [ticked, setTicked] = useState<boolean[]>(() => Array.from({ length: COMMITMENTS }, () => false));
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [picking, setPicking] = useState(false);

  useEffect(() => {
    if (game.checklist.charter) setSigned(true);
  }, [game.checklist.charter]);

  // The form as it stands outlives the tab, until an upload of it starts.
  useEffect(() => {
    const touched = folder !== null || version !== "" || channel !== "stable";
    store.keepDraft(game.id, touched ? { folder, exe, version, channel } : null);
  }, [store, game.id, folder, exe, version, channel]);

  const pick = async () => {
    setError(null);
    setPicking(true);
    try {
      const answer = await invoke("workshop_pick_folder");
      if (answer !== null) {
        const picked = readJsonAnswer(PickedFolder, answer, "picked folder");
        setFolder(picked);
        setExe((current) => chosenExe(current, picked.exes));
      }
    } catch (failure) {
      setError(uiErrorText(b, asUiError(failure)));
    } finally {
      setPicking(false);
    }
  };

  const trimmed = version.trim();
  const versionOk = trimmed.length >= 1 && trimmed.length <= 64;
  const hasExes = folder !== null && folder.exes.length > 0;
  const charterReady = charter.data !== undefined && (signed || ticked.every(Boolean));
  const canUpload = folder !== null && exe !== "" && versionOk && charterReady && !otherRunning;
  const large = folder !== null && (folder.bytes > LARGE_FOLDER_BYTES || folder.files > LARGE_FOLDER_FILES);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!folder || !charter.data || sending) return;
    if (folder.exes.length === 0) return setError(native.no_exe);
    if (!versionOk) return setError(native.invalid_version);
    if (!signed && !ticked.every(Boolean)) return setError(b.labels.ERRORS.charterIncomplete);
    const text = charter.data;
    setSending(true);
    setError(null);
    try {
      if (!signed) {
        await host.api.workshop.acceptCharter(game.id, { version: text.version, commitments: Array.from({ length: COMMITMENTS }, () => true as const) });
        setSigned(true);
        changed();
      }
      await store.start(game.id, {
        folder_token: folder.token,
        slug: game.slug,
        channel,
        version: trimmed,
        exe,
        charter_version: text.version,
      });
      store.keepDraft(game.id, null);
    } catch (failure) {
      if (failure instanceof ApiError && failure.code === "charter_incomplete") charter.reload();
      if (isUiError(failure)) {
        setError(uiErrorText(b, failure));
        if (failure.code === "pick_folder_again") setFolder(null);
      } else setError(failureText(failure, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <form className="ws-stack" onSubmit={(e) => void submit(e)} noValidate>
      <Panel className="ws-folder">
        <p className="vx-field-label">{w.folder}</p>
        {folder ? (
          <div className="ws-folder-item">
            <p className="ws-folder-name">{folder.name}</p>
            <p className="vx-small vx-muted ws-folder-path">{folder.path}</p>
            <p className="vx-small">{w.folderSummary(folder.files, b.fmt.bytes(folder.bytes))}</p>
          </div>
        ) : (
          <p className="vx-small vx-muted">{w.folderHint}</p>
        )}
        <Button
          size="sm"
          variant={folder ? "quiet" : "primary"}
          busy={picking}
          disabled={sending || picking}
          onClick={() => void pick()}
        >
          {picking ? w.picking : folder ? w.changeFolder : w.chooseFolder}
        </Button>
      </Panel>
      {large && folder && <Notice>{w.largeFolder(b.fmt.bytes(folder.bytes), b.fmt.number(folder.files))}</Notice>}
      {folder && folder.exes.length === 0 && <Notice tone="error">{native.no_exe}</Notice>}
      {hasExes && (
        <Panel className="ws-stack">
          <Field id={`ws-exe-${game.id}`} label={w.exe} hint={folder.exes_truncated ? `${w.exeHint} ${w.exesTruncated}` : w.exeHint}>
            <Select value={exe} disabled={sending} onChange={(e) => setExe(e.currentTarget.value)}>
              {folder.exes.map((path) => (
                <option key={path} value={path}>{path}</option>
              ))}
            </Select>
          </Field>
          <div className="ws-form-row">
            <Field id={`ws-version-${game.id}`} label={w.version} hint={w.versionHint}>
              <TextInput value={version} maxLength={64} placeholder="1.0.0" disabled={sending} onChange={(e) => setVersion(e.currentTarget.value)} />
            </Field>
            <Field id={`ws-channel-${game.id}`} label={w.channel} hint={w.channelHint}>
              <Select value={channel} disabled={sending} onChange={(e) => setChannel(e.currentTarget.value as Channel)}>
                {CHANNELS.map((c) => (
                  <option key={c} value={c}>{b.labels.CHANNEL_LABELS[c]}</option>
                ))}
              </Select>
            </Field>
          </div>
        </Panel>
      )}
      {hasExes &&
        (charter.data === undefined ? (
          charter.error !== undefined ? (
            <ErrorNotice message={failureText(charter.error, b)} retry={charter.reload} />
          ) : (
            <LoadingRows count={1} />
          )
        ) : signed ? (
          <p className="vx-small vx-muted">{w.charterSigned(charter.data.version)}</p>
        ) : (
          <Panel className="ws-stack">
            <p className="vx-heading">{w.charterTitle(charter.data.version)}</p>
            <p className="vx-small">{w.charterLead}</p>
            <CommitmentList
              commitments={charter.data.commitments}
              ticked={ticked}
              disabled={sending}
              onTick={(index, on) => setTicked((all) => all.map((v, j) => (j === index ? on : v)))}
            />
          </Panel>
        ))}
      {error && <Notice tone="error">{error}</Notice>}
      {hasExes && (
        <div className="ws-actions">
          <Button type="submit" variant="primary" busy={sending} disabled={!canUpload || sending}>{w.start}</Button>
        </div>
      )}
    </form>
  );
}
