// Parts of the page frame shown in both views: the environment banner and the
// notices region.
import type { AppInfo } from "../bridge/records";
import { translateUiError } from "../bridge/ui_error";
import { Button, EnvironmentBanner, Notice } from "../components";
import { useBundle } from "../i18n/context";
import { environmentBanner, type ServiceMeta } from "./banner";
import type { Notices } from "../stores/notices";

export function Banner({ info, meta }: { info: AppInfo; meta: ServiceMeta | null }) {
  const b = useBundle();
  const banner = environmentBanner(b, info, meta);
  return banner ? <EnvironmentBanner label={banner.label} text={banner.text} /> : null;
}

export function NoticeRegion({ notices }: { notices: Notices }) {
  const b = useBundle();
  return (
    <div className="cl-toasts" role="status" aria-live="polite">
      {notices.list.map((n) => (
        <Notice
          key={n.id}
          tone={n.level === "error" ? "error" : "info"}
          className="cl-toast"
          action={
            <Button variant="ghost" size="sm" onClick={() => notices.dismiss(n.id)}>
              {b.t.launcher.dismiss}
            </Button>
          }
        >
          {n.message ? translateUiError(b, n.message) : n.text}
        </Notice>
      ))}
    </div>
  );
}
