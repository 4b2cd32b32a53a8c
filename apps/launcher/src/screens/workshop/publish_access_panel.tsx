// A studio's right to publish builds: its status, why, and the owner's way to
// ask for it. Compact in the game list (nothing once approved), full in the
// onboarding's last step and in the build upload panel.
import { useId, useState } from "react";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { Badge, Button, LoadingRows, Notice, type BadgeTone } from "../../components";
import { fillUser, isolated, USER_MARK } from "../../components/user_text";
import type { Studio } from "../../bridge/records";
import { useBundle } from "../../i18n/context";
import type { PublishAccess } from "../../schemas/studios";
import type { PublishAccessStatus } from "../../schemas/values";
import { ButtonLink, failureText } from "./shared";

const ASKABLE: readonly PublishAccessStatus[] = ["none", "rejected", "revoked"];

function tone(status: PublishAccessStatus): BadgeTone {
  if (status === "approved") return "velmarix";
  if (status === "requested") return "neutral";
  return "demo";
}

export interface PublishAccessPanelProps {
  studio: Pick<Studio, "id" | "name" | "role">;
  compact?: boolean;
  onChange?: () => void;
}

export function PublishAccessPanel({ studio, compact = false, onChange }: PublishAccessPanelProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const t = b.t.publishAccess.status;
  const access = useResource(() => host.api.studios.publishAccess(studio.id), [host.api, studio.id]);
  const [sending, setSending] = useState(false);
  const [requestError, setRequestError] = useState<string | null>(null);

  // The game list holds one panel per studio: each region is named by its
  // own heading, which names the studio there.
  const heading = compact ? `${t.heading} · ${studio.name}` : t.heading;
  const headingId = useId();

  if (access.data === undefined) {
    if (access.error !== undefined)
      return (
        <section className="ws-access" aria-labelledby={headingId}>
          <h2 id={headingId} className="vx-heading ws-access-title">{heading}</h2>
          <Notice tone="error" action={<Button size="sm" onClick={access.reload}>{b.t.site.errorAction}</Button>}>
            {failureText(access.error, b)}
          </Notice>
        </section>
      );
    return compact ? null : <LoadingRows count={2} />;
  }

  const data: PublishAccess = access.data;
  if (compact && data.status === "approved") return null;

  const request = async () => {
    setSending(true);
    setRequestError(null);
    try {
      const answer = await host.api.studios.requestPublishAccess(studio.id);
      access.setData(() => answer);
      void host.refreshUser();
      onChange?.();
    } catch (error) {
      setRequestError(failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <section className={compact ? "vx-panel ws-access is-compact" : "vx-panel ws-access"} aria-labelledby={headingId}>
      <div className="ws-access-head">
        <h2 id={headingId} className="vx-heading ws-access-title">{heading}</h2>
        <Badge tone={tone(data.status)}>{b.t.admin.publish.statuses[data.status]}</Badge>
      </div>
      <p>{t[data.status]}</p>
      {(data.status === "rejected" || data.status === "revoked") && data.reason && (
        <p className="vx-small">{fillUser(t.reason(USER_MARK), data.reason)}</p>
      )}
      {data.status === "requested" && data.requested_at && (
        <p className="vx-small vx-muted">{t.requestedOn(b.fmt.date(data.requested_at))}</p>
      )}
      {!data.required && <p className="vx-small vx-muted">{t.localOpen}</p>}
      {requestError && <Notice tone="error">{requestError}</Notice>}
      {ASKABLE.includes(data.status) &&
        (studio.role === "owner" ? (
          <div className="ws-actions">
            <Button variant="primary" busy={sending} disabled={sending} onClick={() => void request()}>
              {data.status === "none" ? t.request : t.requestAgain}
            </Button>
            {data.status !== "none" && (
              <ButtonLink route={{ name: "workshop.profile", studio: studio.id }}>{t.editPage}</ButtonLink>
            )}
          </div>
        ) : (
          <p className="vx-small vx-muted">{t.ownerOnly}</p>
        ))}
      {data.status === "requested" && (
        <div className="ws-actions">
          <Button
            size="sm"
            busy={access.loading}
            aria-label={b.t.store.game.actionFor(b.t.workshop.builds.refresh, compact ? `${t.heading} · ${isolated(studio.name)}` : t.heading)}
            onClick={access.reload}
          >
            {b.t.workshop.builds.refresh}
          </Button>
        </div>
      )}
    </section>
  );
}
