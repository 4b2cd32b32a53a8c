// The client-update views that follow the self-update state: the blocked
// dialog, the installing and required dialogs, and the ready notice.
import { useEffect, useState } from "react";
import type { UpdateSnapshot } from "../../bridge/records";
import { errorText } from "../../bridge/ui_error";
import { Button, Dialog, Notice, ProgressBar } from "../../components";
import { useBundle } from "../../i18n/context";
import { readPreference, writePreference } from "../../components/preferences";
import { putBackText, snapshotVersion, type Blocked, type UpdateState } from "../../stores/update";

const ignore = () => undefined;

function BlockedDialog({ blocked, state }: { blocked: Blocked; state: UpdateState }) {
  const { t } = useBundle();
  const u = t.launcher.update;
  let title: string;
  let text: string;
  const onlyDownloads = blocked.running.length === 0 && blocked.writing.length === 0;
  if (blocked.running.length) {
    title = u.blockedByGameTitle;
    text = u.blockedByGame(blocked.running.join(", "));
  } else if (blocked.writing.length) {
    title = u.blockedByWriteTitle;
    text = u.blockedByWrite(blocked.writing.join(", "));
  } else {
    title = u.downloadsTitle;
    text = u.downloadsText(blocked.downloads);
  }
  const actions = onlyDownloads ? (
    <>
      <Button onClick={state.dismissBlocked}>{u.later}</Button>
      <Button variant="primary" onClick={() => state.restart(true)}>{u.restartNow}</Button>
    </>
  ) : (
    <Button variant="primary" onClick={state.dismissBlocked}>{u.ok}</Button>
  );
  return (
    <Dialog open onClose={state.dismissBlocked} title={title} actions={actions}>
      <p className="cl-update-blocked">{text}</p>
    </Dialog>
  );
}

function RequiredDialog({ view, state }: { view: UpdateSnapshot; state: UpdateState }) {
  const b = useBundle();
  const u = b.t.launcher.update;
  // A failed download keeps the dialog (a required update must not leave the
  // user without a way forward): it names the version the download was for,
  // or says that the new version could not be fetched when none is known.
  const version = snapshotVersion(view) || state.lastVersion;
  const failure = view.status === "failed" ? view.message : state.error ? errorText(b, state.error) : null;
  const inProgress = view.status === "downloading" || view.status === "checking";
  return (
    <Dialog open locked busy={inProgress} onClose={ignore} title={u.requiredTitle}
      actions={
        view.status === "ready" ? (
          <Button variant="primary" onClick={() => state.restart(false)}>{u.restartNow}</Button>
        ) : view.status === "failed" ? (
          <Button variant="primary" onClick={state.check}>{b.t.store.retry}</Button>
        ) : undefined
      }
    >
      {/* Without a known version, the failure notice below says what happened. */}
      {version && <p>{u.requiredText(version)}</p>}
      {view.notes && <p className="vx-muted vx-small cl-update-notes">{view.notes}</p>}
      {view.status === "downloading" && (
        <ProgressBar value={view.percent === null ? null : view.percent / 100} label={u.downloading(version)} />
      )}
      {view.status === "checking" && <ProgressBar value={null} label={u.checking} />}
      {failure && <Notice tone="error">{failure}</Notice>}
    </Dialog>
  );
}

function ReadyNotice({ view, state, onLater }: { view: UpdateSnapshot; state: UpdateState; onLater: () => void }) {
  const b = useBundle();
  const u = b.t.launcher.update;
  const text = u.ready(snapshotVersion(view)) + (view.notes ? " " + view.notes : "");
  return (
    <div className="cl-update" role="status">
      <Notice
        className="vx-done"
        action={
          <>
            <Button variant="ghost" size="sm" onClick={onLater}>{u.later}</Button>
            <Button variant="primary" size="sm" onClick={() => state.restart(false)}>{u.restartNow}</Button>
          </>
        }
      >
        {text}
      </Notice>
      {state.error != null && <Notice tone="error">{errorText(b, state.error)}</Notice>}
    </div>
  );
}

// An update that was put back is told once, in a notice after the restart
// (whatever screen the window comes back on); Settings keeps saying it.
const TOLD_PUT_BACK = "updatePutBackTold";

function PutBackNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  const u = useBundle().t.launcher.update;
  return (
    <div className="cl-update" role="status">
      <Notice tone="error" action={<Button size="sm" onClick={onDismiss}>{u.ok}</Button>}>
        {text}
      </Notice>
    </div>
  );
}

// The text of the notice while it stands: from the first snapshot that
// tells of a put-back this page has not told (kept across restarts) until
// dismissed, whatever the status turns to meanwhile (the next check).
function usePutBackNotice(view: UpdateSnapshot | null, text: string | null) {
  const key = view?.status === "failed" && text ? `${view.version}@${view.failed_at}` : null;
  const [shown, setShown] = useState<string | null>(null);
  useEffect(() => {
    if (!key || !text || readPreference(TOLD_PUT_BACK, [key], "") === key) return;
    writePreference(TOLD_PUT_BACK, key);
    setShown(text);
  }, [key, text]);
  return { text: shown, dismiss: () => setShown(null) };
}

const REQUIRED_STATUSES = ["ready", "downloading", "checking", "failed"];

export function UpdateViews({ state }: { state: UpdateState }) {
  const [later, setLater] = useState<string | null>(null);
  const u = useBundle().t.launcher.update;
  const { view, blocked } = state;
  const putBack = view ? putBackText(u, view) : null;
  const notice = usePutBackNotice(view, putBack);
  if (!view) return null;
  if (blocked) return <BlockedDialog blocked={blocked} state={state} />;
  if (view.status === "installing") {
    return (
      <Dialog open locked busy onClose={ignore} title={u.installingTitle(view.version)}>
        <p>{u.installingText}</p>
      </Dialog>
    );
  }
  if (view.required && REQUIRED_STATUSES.includes(view.status)) return <RequiredDialog view={view} state={state} />;
  if (view.status === "ready" && later !== view.version) {
    const version = view.version;
    return <ReadyNotice view={view} state={state} onLater={() => setLater(version)} />;
  }
  if (notice.text) return <PutBackNotice text={notice.text} onDismiss={notice.dismiss} />;
  return null;
}
