// The queue of accounts asking for the pro role as a publisher or investor:
// approve or reject, each confirmed in a dialog that may ask for the password again.
import { useState } from "react";
import { useSharedResource } from "../../../api/use_resource";
import { useConsoleHost } from "../../../navigation/hosts";
import { RouteLink } from "../../../navigation/route_link";
import { Button, buttonColumn, DataTable, LoadMore, type Page, usePagedList } from "../../../components";
import { fillUser, isolated, USER_MARK } from "../../../components/user_text";
import { useBundle } from "../../../i18n/context";
import type { ProAccessReview } from "../../../schemas/pro_access";
import { PRO_REQUEST_STATUSES } from "../../../schemas/values";
import { AdminFrame, ChoiceLink, consoleErrorText, LoadFrame } from "../shared";
import { DecisionDialog } from "./decision_dialog";
import { optionalText } from "./send_decision";

type Status = (typeof PRO_REQUEST_STATUSES)[number];
type Decision = "approved" | "rejected";
const WEB_PATH = "/admin/pro-requests";

export function ProRequests({ status }: { status: string | undefined }) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const current = status as Status | undefined;
  const filters = current ? { status: current } : {};
  const [generation, setGeneration] = useState(0);
  const first = useSharedResource(() => host.api.admin.proAccessRequests(filters), [host.api, current, generation]);
  return (
    <AdminFrame title={a.nav.proRequests}>
      <nav className="adm-filters" aria-label={a.status}>
        <ChoiceLink route={{ name: "admin.pro_requests", query: {} }} current={current === undefined}>{a.allStatuses}</ChoiceLink>
        {PRO_REQUEST_STATUSES.map((s) => (
          <ChoiceLink key={s} route={{ name: "admin.pro_requests", query: { status: s } }} current={s === current}>
            {a.pro.statuses[s]}
          </ChoiceLink>
        ))}
      </nav>
      <LoadFrame resource={first}>
        {(page) => (
          <ProRows
            first={page}
            next={(cursor) => host.api.admin.proAccessRequests({ cursor, ...filters })}
            reload={() => setGeneration((g) => g + 1)}
          />
        )}
      </LoadFrame>
    </AdminFrame>
  );
}

function ProRows({ first, next, reload }: {
  first: Page<ProAccessReview>; next: (cursor: string) => Promise<Page<ProAccessReview>>; reload: () => void;
}) {
  const host = useConsoleHost();
  const b = useBundle();
  const a = b.t.admin;
  const p = a.pro;
  const dash = b.t.format.dash;
  const list = usePagedList(first, next, (error) => consoleErrorText(error, b));
  const [pending, setPending] = useState<{ row: ProAccessReview; decision: Decision } | null>(null);
  return (
    <>
      <DataTable
        label={a.nav.proRequests}
        name="pro-requests"
        columns={[p.who, p.kind, p.organization, p.message, p.sent, a.status, buttonColumn(`${p.approve} / ${p.reject}`)]}
        rows={list.items.map((row) => (
          <tr key={row.id}>
            <td>
              <RouteLink route={{ name: "admin.player", id: row.user.id }}>{row.user.display_name ?? a.players.unnamed}</RouteLink>
              <span className="adm-muted-line">{row.user.email}</span>
            </td>
            <td>{b.t.join.pro.kinds[row.kind]}</td>
            <td className="adm-keep-lines">
              {row.organization}
              {row.website && <span className="adm-muted-line">{row.website}</span>}
            </td>
            <td className="adm-keep-lines">{row.message ?? dash}</td>
            <td className="adm-nowrap">{b.fmt.date(row.created_at)}</td>
            <td>
              {p.statuses[row.status]}
              {row.decided_at && <span className="adm-muted-line">{p.decided(b.fmt.date(row.decided_at))}</span>}
            </td>
            <td>
              {row.status === "received" && (
                <div className="adm-row-actions">
                  <Button
                    size="sm"
                    variant="primary"
                    aria-label={b.t.store.game.actionFor(p.approve, isolated(row.organization))}
                    onClick={() => setPending({ row, decision: "approved" })}
                  >
                    {p.approve}
                  </Button>
                  <Button
                    size="sm"
                    aria-label={b.t.store.game.actionFor(p.reject, isolated(row.organization))}
                    onClick={() => setPending({ row, decision: "rejected" })}
                  >
                    {p.reject}
                  </Button>
                </div>
              )}
            </td>
          </tr>
        ))}
      />
      <LoadMore list={list} />
      {pending && (
        <DecisionDialog
          key={`${pending.row.id}:${pending.decision}`}
          title={pending.decision === "approved" ? p.approveTitle : p.rejectTitle}
          text={fillUser((pending.decision === "approved" ? p.approveText : p.rejectText)(USER_MARK), pending.row.organization)}
          confirmLabel={pending.decision === "approved" ? p.approve : p.reject}
          confirmVariant={pending.decision === "approved" ? "primary" : "danger"}
          textLabel={p.note}
          webPath={WEB_PATH}
          staleText={p.alreadyDecided}
          decide={(text) => {
            const note = optionalText(text);
            return host.api.admin.decideProAccess(pending.row.id, { status: pending.decision, ...(note === undefined ? {} : { note }) });
          }}
          onDecided={(answer) => list.replace((items) => items.map((r) => (r.id === answer.id ? answer : r)))}
          onClose={(stale) => {
            setPending(null);
            if (stale) reload();
          }}
        />
      )}
    </>
  );
}
