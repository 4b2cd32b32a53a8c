// The queue of studios asking to publish games: approve, decline or later
// revoke, each confirmed in a dialog that may ask for the password again.
import { useState } from "react";
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import {
  Button, buttonColumn, DataTable, LoadMore, numberColumn, openableAddress, type Page, usePagedList,
} from "../../../components";
import { fillUser, isolated, USER_MARK } from "../../../components/user_text";
import { useBundle } from "../../../i18n/context";
import type { StudioAccessRow } from "../../../schemas/publish_access";
import type { PUBLISH_ACCESS_STATUSES } from "../../../schemas/values";
import { AdminFrame, ChoiceLink, consoleErrorText, LoadFrame, useWebPage, WebLink } from "../shared";
import { DecisionDialog } from "./decision_dialog";
import { cutText, optionalText } from "./send_decision";

type Status = (typeof PUBLISH_ACCESS_STATUSES)[number];
type Decision = "approve" | "reject" | "revoke";
const FILTERS: readonly Status[] = ["requested", "approved", "rejected", "revoked"];
const WEB_PATH = "/admin/publish-requests";

/** The decisions a row offers, by its own status. */
export function publishActions(status: Status): Decision[] {
  const actions: Decision[] = [];
  if (status === "requested" || status === "rejected" || status === "revoked") actions.push("approve");
  if (status === "requested") actions.push("reject");
  if (status === "approved") actions.push("revoke");
  return actions;
}

export function PublishRequests({ status }: { status: string | undefined }) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const current = (status ?? "requested") as Status;
  const [generation, setGeneration] = useState(0);
  const first = useSharedResource(() => host.api.admin.publishAccessRequests({ status: current }), [host.api, current, generation]);
  return (
    <AdminFrame title={a.nav.publishRequests} sub={a.publish.intro}>
      <nav className="adm-filters" aria-label={a.status}>
        {FILTERS.map((s) => (
          <ChoiceLink key={s} route={{ name: "admin.publish_requests", query: { status: s } }} current={s === current}>
            {a.publish.statuses[s]}
          </ChoiceLink>
        ))}
      </nav>
      <LoadFrame resource={first}>
        {(page) => (
          <PublishRows
            status={current}
            first={page}
            next={(cursor) => host.api.admin.publishAccessRequests({ cursor, status: current })}
            reload={() => setGeneration((g) => g + 1)}
          />
        )}
      </LoadFrame>
    </AdminFrame>
  );
}

function PublishRows({ status, first, next, reload }: {
  status: Status; first: Page<StudioAccessRow>; next: (cursor: string) => Promise<Page<StudioAccessRow>>; reload: () => void;
}) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const p = a.publish;
  const list = usePagedList(first, next, (error) => consoleErrorText(error, b));
  const [pending, setPending] = useState<{ row: StudioAccessRow; decision: Decision } | null>(null);
  const label: Record<Decision, string> = { approve: p.approve, reject: p.reject, revoke: p.revoke };
  const dates = status === "requested" ? p.requested : p.decided;
  return (
    <>
      <DataTable
        label={a.nav.publishRequests}
        name="publish-requests"
        columns={[p.studio, p.profile, p.owners, numberColumn(p.games), dates, buttonColumn(`${p.approve} / ${p.reject}`)]}
        rows={list.items.map((row) => {
          const when = status === "requested" ? row.requested_at : row.decided_at;
          return (
            <tr key={row.studio.id}>
              <td>
                <RouteLink route={{ name: "admin.studio", id: row.studio.id }}>{row.studio.name}</RouteLink>
                <span className="adm-muted-line">
                  {b.t.creator.kinds[row.studio.kind]}
                  {" · "}
                  <StudioPageLink slug={row.studio.slug}>{p.openPage}</StudioPageLink>
                </span>
              </td>
              <td className="adm-keep-lines"><Profile row={row} /></td>
              <td>
                {row.owners.map((owner) => (
                  <span key={owner.id} className="adm-owner">
                    <RouteLink route={{ name: "admin.player", id: owner.id }}>{owner.display_name ?? a.players.unnamed}</RouteLink>
                  </span>
                ))}
              </td>
              <td className="is-num">{b.fmt.number(row.games)}</td>
              <td className="adm-nowrap">{when ? b.fmt.date(when) : b.t.format.dash}</td>
              <td>
                <div className="adm-row-actions">
                  {publishActions(row.status).map((decision) => (
                    <Button
                      key={decision}
                      size="sm"
                      variant={decision === "approve" ? "primary" : "quiet"}
                      aria-label={b.t.store.game.actionFor(label[decision], isolated(row.studio.name))}
                      onClick={() => setPending({ row, decision })}
                    >
                      {label[decision]}
                    </Button>
                  ))}
                </div>
              </td>
            </tr>
          );
        })}
      />
      <LoadMore list={list} />
      {pending && (
        <DecisionDialog
          key={`${pending.row.studio.id}:${pending.decision}`}
          title={{ approve: p.approveTitle, reject: p.rejectTitle, revoke: p.revokeTitle }[pending.decision]}
          text={fillUser({ approve: p.approveText, reject: p.rejectText, revoke: p.revokeText }[pending.decision](USER_MARK), pending.row.studio.name)}
          confirmLabel={label[pending.decision]}
          confirmVariant={pending.decision === "approve" ? "primary" : "danger"}
          {...(pending.decision === "approve" ? {} : { textLabel: p.reason })}
          webPath={WEB_PATH}
          staleText={p.alreadyDecided}
          decide={(text) => {
            const reason = pending.decision === "approve" ? undefined : optionalText(text);
            return host.api.admin.decidePublishAccess(pending.row.studio.id, {
              decision: pending.decision,
              ...(reason === undefined ? {} : { reason }),
            });
          }}
          onDecided={() => list.replace((items) => items.filter((r) => r.studio.id !== pending.row.studio.id))}
          onClose={(stale) => {
            setPending(null);
            if (stale) reload();
          }}
        />
      )}
    </>
  );
}

function StudioPageLink({ slug, children }: { slug: string; children: string }) {
  const address = useWebPage(`/studio/${encodeURIComponent(slug)}`);
  return <WebLink address={address}>{children}</WebLink>;
}

function Profile({ row }: { row: StudioAccessRow }) {
  const host = useConsoleHost();
  const b = useBundle();
  const { tagline, about, links } = row.studio;
  const local = host.env.env === "local";
  return (
    <>
      {!tagline && !about && links.length === 0 && <span className="vx-muted">{b.t.admin.publish.noProfile}</span>}
      {tagline && <span className="adm-block-line">{tagline}</span>}
      {about && <span className="adm-block-line vx-muted">{cutText(about)}</span>}
      {links.length > 0 && (
        <span className="adm-links">
          {links.map((link, i) => (
            <WebLink key={`${link.kind}-${i}`} address={openableAddress(link.url, local)} nofollow>
              {b.t.creator.linkKinds[link.kind]}
            </WebLink>
          ))}
        </span>
      )}
      {row.reason && <span className="adm-block-line vx-muted">{b.t.publishAccess.status.reason(row.reason)}</span>}
    </>
  );
}
