// The update line of the settings page's "About this client" panel.
import { Button } from "../../components";
import { useBundle } from "../../i18n/context";
import { putBackText, snapshotVersion, type UpdateState } from "../../stores/update";

export function UpdateLine({ state }: { state: UpdateState }) {
  const b = useBundle();
  const u = b.t.launcher.update;
  const { view } = state;
  if (!view) return null;
  const s = view;
  const version = snapshotVersion(view);
  let line: string;
  switch (s.status) {
    case "disabled":
      line = s.reason === "folder_unchangeable" && s.folder ? u.folderUnchangeable(s.folder) : u.disabled;
      break;
    case "checking":
      line = u.checking;
      break;
    case "downloading":
      line = u.downloading(version) + (typeof s.percent === "number" ? ` ${b.fmt.number(s.percent)}%` : "");
      break;
    case "ready":
      line = u.ready(version);
      break;
    case "installing":
      line = u.installingTitle(version);
      break;
    case "failed":
      line = putBackText(u, s) ?? u.failed;
      break;
    case "up_to_date":
      line = u.upToDate;
      break;
    default:
      line = u.notChecked;
  }
  // The back end's own sentence, where the line does not already say it in
  // the page's language.
  let detail: string | null = null;
  if (s.status === "failed" && s.message && !putBackText(u, s)) detail = s.message;
  if (s.status === "disabled" && s.message && s.reason !== "folder_unchangeable") {
    detail = s.reason === "marker_too_large" ? u.markerTooLarge : s.message;
  }
  return (
    <div className="cl-update-line">
      <p className="vx-muted vx-small">{line}</p>
      {detail && <p className="vx-muted vx-small">{detail}</p>}
      {s.status !== "disabled" &&
        (s.status === "ready" ? (
          <Button variant="primary" size="sm" onClick={() => state.restart(false)}>{u.restartNow}</Button>
        ) : (
          <Button size="sm" busy={s.status === "checking" || s.status === "downloading"} onClick={state.check}>{u.check}</Button>
        ))}
    </div>
  );
}
