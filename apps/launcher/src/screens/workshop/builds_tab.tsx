// The Builds tab: the upload panel, then every build of the game with its
// checks, sizes and channels.
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { Badge, Button, EmptyState, ErrorNotice, LoadingRows, Notice, RelativeTime, TableWrap } from "../../components";
import { useBundle } from "../../i18n/context";
import type { Bundle } from "../../i18n/bundle";
import type { BuildSummary } from "../../schemas/workshop";
import type { CheckStatus } from "../../schemas/values";
import type { TabProps } from "./game_page";
import { failureText, versionTag } from "./shared";

type StepState = "passed" | "failed" | "pending";
export interface BuildStep {
  key: "uploaded" | "scan" | "launch_test" | "ready";
  state: StepState;
  text: string;
}

function checkState(status: CheckStatus): StepState {
  return status === "passed" ? "passed" : status === "failed" ? "failed" : "pending";
}

/** The four checks of a build, as the table shows them. */
export function buildSteps(build: Pick<BuildSummary, "status" | "scan_status" | "launch_test_status">, b: Bundle): BuildStep[] {
  const label = b.labels.WORKSHOP.buildSteps;
  const check = b.labels.CHECK_STATUS_LABELS;
  const uploaded: StepState = build.status === "uploading" ? "pending" : "passed";
  const ready: StepState = build.status === "ready" ? "passed" : build.status === "rejected" ? "failed" : "pending";
  const step = (key: BuildStep["key"], state: StepState, status: string | null): BuildStep => ({
    key,
    state,
    text: status === null ? label[key] : `${label[key]}: ${status}`,
  });
  return [
    step("uploaded", uploaded, uploaded === "passed" ? null : check.pending),
    step("scan", checkState(build.scan_status), check[build.scan_status]),
    step("launch_test", checkState(build.launch_test_status), check[build.launch_test_status]),
    step("ready", ready, ready === "passed" ? null : check[ready === "failed" ? "failed" : "pending"]),
  ];
}

export function BuildsTab({ game, role, changed }: TabProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const w = b.t.workshop.builds;
  const builds = useResource(() => host.api.workshop.builds(game.id), [host.api, game.id]);
  const reloadAll = () => {
    builds.reload();
    changed();
  };
  const Upload = host.native.BuildUpload;
  const items = builds.data?.items;

  let list;
  if (items === undefined && builds.error !== undefined) list = <ErrorNotice message={failureText(builds.error, b)} retry={builds.reload} />;
  else if (items === undefined) list = <LoadingRows count={2} />;
  else if (items.length === 0) list = <EmptyState title={w.empty} text={w.emptyHint} />;
  else
    list = (
      <>
        {items.some((x) => x.scan_status === "skipped_local" || x.launch_test_status === "skipped_local") && (
          <Notice tone="test">{w.notScanned}</Notice>
        )}
        {/* The table, or a block of "label value" lines per build where the panel is narrower than the table. */}
        <div className="ws-builds">
          <TableWrap label={b.labels.WORKSHOP.tabs.builds}>
            <table className="ws-table" data-table="builds" role="table">
              <thead role="rowgroup">
                <tr role="row">
                  <th scope="col" role="columnheader">{w.version}</th>
                  <th scope="col" role="columnheader">{w.channel}</th>
                  <th scope="col" role="columnheader">{w.status}</th>
                  <th scope="col" role="columnheader">{w.steps}</th>
                  <th scope="col" role="columnheader">{w.sizes}</th>
                  <th scope="col" role="columnheader">{w.live}</th>
                  <th scope="col" role="columnheader">{w.created}</th>
                </tr>
              </thead>
              <tbody role="rowgroup">
                {items.map((build) => (
                  <tr key={build.id} role="row">
                    <td role="cell" data-label={w.version}><span className="ws-version">{versionTag(build.version)}</span></td>
                    <td role="cell" data-label={w.channel}>{b.labels.CHANNEL_LABELS[build.target_channel]}</td>
                    <td role="cell" data-label={w.status}>
                      {build.status === "rejected" ? (
                        <Badge tone="demo">{b.labels.BUILD_STATUS_LABELS.rejected}</Badge>
                      ) : (
                        b.labels.BUILD_STATUS_LABELS[build.status]
                      )}
                    </td>
                    <td role="cell" data-label={w.steps}>
                      <ol className="ws-steps">
                        {buildSteps(build, b).map((step) => (
                          <li key={step.key} className={`ws-step is-${step.state}`}>{step.text}</li>
                        ))}
                      </ol>
                    </td>
                    <td role="cell" data-label={w.sizes}>
                      {/* A narrow column breaks between the two sizes, never inside one. */}
                      <div>
                        <span className="ws-nowrap">{`${b.fmt.bytes(build.download_size)} /`}</span>{" "}
                        <span className="ws-nowrap">{b.fmt.bytes(build.install_size)}</span>
                      </div>
                    </td>
                    <td role="cell" data-label={w.live}>
                      {build.live_on.length > 0 ? (
                        build.live_on.map((c) => b.labels.CHANNEL_LABELS[c]).join(", ")
                      ) : (
                        <span className="vx-muted">{w.notLive}</span>
                      )}
                    </td>
                    <td role="cell" data-label={w.created}>
                      <RelativeTime time={build.created_at} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </TableWrap>
        </div>
      </>
    );

  return (
    <div className="ws-stack">
      {Upload && <Upload game={game} role={role} onChange={reloadAll} />}
      <div className="ws-actions">
        <Button
          size="sm"
          busy={builds.loading && items !== undefined}
          aria-label={b.t.store.game.actionFor(w.refresh, b.labels.WORKSHOP.tabs.builds)}
          onClick={reloadAll}
        >
          {w.refresh}
        </Button>
      </div>
      {list}
    </div>
  );
}
