// The file of one submitted game: what was submitted, and the decision form
// while the game is in review, else what was decided (with the release button).
import { useEffect, useRef, useState } from "react";
import { ApiError } from "../../api/errors";
import { describeError } from "../../api/describe_error";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { Badge, Button, Cover, Dialog, ErrorNotice, Field, keepFocus, LoadingRows, moveFocus, Notice, NumberStamp, Panel, RecipeTable, TableWrap, Tag, TextArea, TextInput, type BadgeTone } from "../../components";
import { useBundle } from "../../i18n/context";
import type { CurationFile, DecisionRequest } from "../../schemas/curation";
import { DECISION_OUTCOMES, type DecisionOutcome } from "../../schemas/values";
import { TeamOnly } from "./curation_screen";
import { checkDraft, EMPTY_DRAFT, type DecisionDraft, type DraftErrors } from "./decision_form";
import { DecisionTable } from "./shared";
import { fillUser, isolated, UserText, USER_MARK } from "../../components/user_text";

// The heading of what was decided, where focus goes once a decision replaces the form.
const DECIDED_ID = "cu-decided";

function statusTone(status: string): BadgeTone {
  if (status === "in_review") return "demo";
  if (status === "accepted" || status === "released") return "velmarix";
  return "neutral";
}

export function FilePage({ id }: { id: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  // The review starts once per opening of the page; reloads after a decision only read the file.
  const started = useRef<Promise<unknown> | null>(null);
  if (started.current === null) started.current = host.api.curation.startReview(id).catch(() => undefined);
  const file = useResource(async () => {
    await started.current;
    return host.api.curation.file(id);
  }, [host.api, id]);

  if (!file.data) {
    if (file.error !== undefined) {
      if (file.error instanceof ApiError && file.error.status === 404)
        return (
          <>
            <Notice tone="error">{b.t.curation.file.notFound}</Notice>
            <p><RouteLink route={{ name: "curation.queue" }}>{b.t.curation.file.back}</RouteLink></p>
          </>
        );
      if (file.error instanceof ApiError && (file.error.status === 401 || file.error.status === 403)) return <TeamOnly />;
      return <ErrorNotice message={describeError(file.error, b)} retry={file.reload} />;
    }
    return <LoadingRows />;
  }
  return <FileView file={file.data} reload={file.reload} />;
}

function FileView({ file, reload }: { file: CurationFile; reload: () => void }) {
  const host = useConsoleHost();
  const b = useBundle();
  const f = b.t.curation.file;
  const game = file.game;
  const tags = [
    game.velmarix_no !== null ? `No. ${b.fmt.padNo(game.velmarix_no)}` : null,
    f.submittedAt(b.fmt.dateTime(file.submission.submitted_at)),
    file.submission.review_started_at ? f.reviewStartedAt(b.fmt.dateTime(file.submission.review_started_at)) : null,
  ].filter((t): t is string => t !== null);
  // The file says so, or the curator's own studios do. A member of the studio
  // cannot start the review either, so the game may still be "submitted": the
  // form is shown, disabled, before anything is tried.
  const conflict = file.conflict_of_interest || (host.user?.studios ?? []).some((s) => s.id === game.studio.id);
  const decides = game.status === "in_review" || (conflict && game.status === "submitted");
  return (
    <>
      <p><RouteLink route={{ name: "curation.queue" }}>{f.back}</RouteLink></p>
      <header className="cu-file-head">
        <h1 className="vx-title">
          <UserText>{game.title}</UserText>{" "}
          <Badge tone={statusTone(game.status)}>{b.labels.gameStatusLabel(game.status, game.release_at)}</Badge>
        </h1>
        <p className="vx-muted cu-tags">
          {fillUser(b.labels.GAME_PAGE.by(USER_MARK), game.studio.name)}
          {tags.map((tag) => ` · ${tag}`).join("")}
        </p>
      </header>
      <div className="cu-file">
        <div className="cu-main">
          <PagePanel file={file} />
          <Panel className="cu-panel">
            <h2 className="vx-subheading">{f.recipe}</h2>
            <p className="vx-muted cu-small">{f.recipeNote}</p>
            <TableWrap label={f.recipe}><RecipeTable entries={file.submission.recipe_snapshot.entries} /></TableWrap>
          </Panel>
          <BuildPanel file={file} />
          <CharterPanel file={file} />
          <Panel className="cu-panel">
            <h2 className="vx-subheading">{f.pastDecisions}</h2>
            {file.decisions.length === 0 ? <p className="vx-muted">{f.noPastDecisions}</p> : <DecisionTable label={f.pastDecisions} items={file.decisions} withGame={false} />}
          </Panel>
        </div>
        <aside className="cu-aside" aria-label={b.t.curation.decision.title}>
          {decides ? (
            <DecisionFormView file={file} conflict={conflict} decided={reload} />
          ) : (
            <>
              {conflict && <Notice tone="error">{b.t.curation.decision.conflict}</Notice>}
              <DecisionSummary file={file} released={reload} />
            </>
          )}
        </aside>
      </div>
    </>
  );
}

function Facts({ rows }: { rows: [string, React.ReactNode][] }) {
  return (
    <dl className="cu-facts">
      {rows.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function PagePanel({ file }: { file: CurationFile }) {
  const b = useBundle();
  const f = b.t.curation.file;
  const game = file.game;
  const cover = game.media.find((m) => m.kind === "cover");
  const rating = [...game.content_rating.descriptors, ...(game.content_rating.note ? [game.content_rating.note] : [])];
  const about = (game.about ?? "").split(/\n{2,}/).map((p) => p.trim()).filter((p) => p !== "");
  return (
    <Panel className="cu-panel">
      <h2 className="vx-subheading">{f.page}</h2>
      {cover ? (
        <div className="cu-cover"><Cover src={cover.url} alt={f.cover(isolated(game.title))} shape="wide" /></div>
      ) : (
        <p className="vx-muted">{f.noCover}</p>
      )}
      <Facts
        rows={[
          [f.genre, <UserText key="genre">{game.genre}</UserText>],
          [f.session, f.minutes(game.session_minutes)],
          [f.price, b.fmt.price(game.price_cents, game.currency)],
          [f.modes, game.modes.map((m) => b.t.labels.BROWSE.modes[m]).join(", ")],
          [f.rating, rating.length > 0 ? rating.join(", ") : f.nothingDeclared],
        ]}
      />
      <h3 className="vx-subheading">{f.shortDescription}</h3>
      <p className="vx-user-block">{game.short_description}</p>
      <h3 className="vx-subheading">{f.about}</h3>
      {about.length === 0 ? <p className="vx-muted">{f.noAbout}</p> : about.map((p, i) => <p key={i} className="cu-keep-lines vx-user-block">{p}</p>)}
    </Panel>
  );
}

function BuildPanel({ file }: { file: CurationFile }) {
  const b = useBundle();
  const f = b.t.curation.file;
  const build = file.build;
  const steps = b.labels.WORKSHOP.buildSteps;
  const check = b.labels.CHECK_STATUS_LABELS;
  const pre = file.submission.pre_screen;
  return (
    <Panel className="cu-panel">
      <h2 className="vx-subheading">{f.build}</h2>
      {build === null ? (
        <p className="vx-muted">{f.noBuild}</p>
      ) : (
        <>
          <Facts
            rows={[
              [f.version, <code key="v">{build.version}</code>],
              [f.buildStatus, b.labels.BUILD_STATUS_LABELS[build.status]],
              [steps.scan, check[build.scan_status]],
              [steps.launch_test, check[build.launch_test_status]],
              [f.downloadSize, b.fmt.bytes(build.download_size)],
              [f.installSize, b.fmt.bytes(build.install_size)],
              [f.liveOn, build.live_on.length > 0 ? build.live_on.map((c) => b.labels.CHANNEL_LABELS[c]).join(", ") : f.notLive],
            ]}
          />
          <Badge tone={build.scan_status === "passed" ? "velmarix" : "neutral"}>{b.labels.securityBadge(build.scan_status)}</Badge>
          {(build.scan_status !== "passed" || build.launch_test_status !== "passed") && <Notice tone="test">{f.notScanned}</Notice>}
        </>
      )}
      <p className="vx-muted cu-small">
        {pre.status === "skipped_local" ? b.labels.CURATION.preScreenSkipped : f.preScreen(pre.status, pre.engine)}
      </p>
    </Panel>
  );
}

function CharterPanel({ file }: { file: CurationFile }) {
  const b = useBundle();
  const f = b.t.curation.file;
  return (
    <Panel className="cu-panel">
      <h2 className="vx-subheading">{f.charter}</h2>
      {file.charter_log.length === 0 ? (
        <p className="vx-muted">{f.charterEmpty}</p>
      ) : (
        <TableWrap label={f.charter}>
          <table className="cu-table" data-table="charter">
            <thead>
              <tr>
                <th scope="col">{f.charterDate}</th>
                <th scope="col">{f.charterVersion}</th>
                <th scope="col">{f.charterAccount}</th>
                <th scope="col">{f.charterBuild}</th>
                <th scope="col">{f.charterVia}</th>
              </tr>
            </thead>
            <tbody>
              {file.charter_log.map((entry, i) => (
                <tr key={i}>
                  <td className="cu-nowrap">{b.fmt.dateTime(entry.accepted_at)}</td>
                  <td><code>v{entry.charter_version}</code></td>
                  <td className="cu-id">{entry.user_id}</td>
                  <td className="cu-id">{entry.build_id ?? f.charterGameLevel}</td>
                  <td>{f.via[entry.via]}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </TableWrap>
      )}
    </Panel>
  );
}

const RELEASES = ["now", "schedule"] as const;
const ARROW_STEPS: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

// The arrows move through a group's radios and choose the one they reach, the
// last to the first and back. Done here rather than left to the engine: the
// desktop window's engine chose nothing.
function arrowChoice<T extends string>(values: readonly T[], choose: (value: T) => void) {
  return (event: React.KeyboardEvent<HTMLFieldSetElement>) => {
    const step = ARROW_STEPS[event.key];
    const radio = event.target;
    if (step === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
    if (!(radio instanceof HTMLInputElement) || radio.type !== "radio") return;
    const at = values.indexOf(radio.value as T);
    if (at < 0) return;
    event.preventDefault();
    const next = values[(at + step + values.length) % values.length]!;
    choose(next);
    moveFocus([...event.currentTarget.querySelectorAll<HTMLInputElement>("input[type=radio]")].find((r) => r.value === next));
  };
}

function DecisionFormView({ file, conflict: memberOfStudio, decided }: { file: CurationFile; conflict: boolean; decided: () => void }) {
  const host = useConsoleHost();
  const b = useBundle();
  const d = b.t.curation.decision;
  const [draft, setDraft] = useState<DecisionDraft>(EMPTY_DRAFT);
  const [errors, setErrors] = useState<DraftErrors>({});
  const [pending, setPending] = useState<DecisionRequest | null>(null);
  const [sending, setSending] = useState(false);
  const [refusedConflict, setRefusedConflict] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [handOff, setHandOff] = useState(false);
  const conflict = memberOfStudio || refusedConflict;
  const disabled = conflict || sending;
  const game = file.game;
  const errorText = (e: DraftErrors[keyof DraftErrors]) =>
    e === undefined ? undefined : e === "reasonRequired" ? b.labels.ERRORS.reasonRequired : d[e];

  const review = (event: React.FormEvent) => {
    event.preventDefault();
    const checked = checkDraft(draft, new Date());
    if ("errors" in checked) {
      setErrors(checked.errors);
      return;
    }
    setErrors({});
    setFailure(null);
    setPending(checked.request);
  };
  const confirm = async () => {
    if (!pending) return;
    setSending(true);
    try {
      await host.api.curation.decide(game.id, pending);
      setPending(null);
      setSending(false);
      setHandOff(true);
      decided();
    } catch (error) {
      setPending(null);
      setSending(false);
      if (error instanceof ApiError && error.code === "reason_required") setErrors({ reason: "reasonRequired" });
      else if (error instanceof ApiError && error.code === "conflict_of_interest") setRefusedConflict(true);
      else setFailure(describeError(error, b));
    }
  };
  // The closed dialog has given focus back to what opened it, which the
  // decision's outcome replaces: focus moves on to the outcome's heading.
  useEffect(() => {
    if (!handOff || pending !== null) return;
    setHandOff(false);
    keepFocus(() => [document.getElementById(DECIDED_ID)]);
  }, [handOff, pending]);
  const set = (patch: Partial<DecisionDraft>) => setDraft((old) => ({ ...old, ...patch }));
  // A choice answers the call to choose at once.
  const chooseOutcome = (outcome: DecisionOutcome) => {
    set({ outcome });
    setErrors(({ outcome: _answered, ...rest }) => rest);
  };
  const chooseRelease = (release: DecisionDraft["release"]) => set({ release });
  const release = pending && "release" in pending ? pending.release : undefined;

  return (
    <form className="cu-form" onSubmit={review} noValidate>
      <h2 className="vx-subheading">{d.title}</h2>
      {conflict && <Notice tone="error">{d.conflict}</Notice>}
      <fieldset
        className="cu-choices"
        disabled={disabled}
        aria-describedby={errors.outcome ? "cu-outcome-error" : undefined}
        onKeyDown={arrowChoice(DECISION_OUTCOMES, chooseOutcome)}
      >
        <legend className="vx-field-label">{d.outcome}</legend>
        {DECISION_OUTCOMES.map((outcome) => (
          <label key={outcome} className={draft.outcome === outcome ? "cu-choice is-chosen" : "cu-choice"}>
            <input type="radio" name="outcome" value={outcome} checked={draft.outcome === outcome} onChange={() => chooseOutcome(outcome)} />
            {outcomeLabel(b, outcome)}
          </label>
        ))}
        {errors.outcome && <p id="cu-outcome-error" className="vx-field-error">{errorText(errors.outcome)}</p>}
      </fieldset>
      <Field id="cu-reason" label={b.labels.CURATION.reason} hint={d.reasonHint} error={errorText(errors.reason)}>
        <TextArea rows={5} required disabled={disabled} value={draft.reason} onChange={(e) => set({ reason: e.target.value })} />
      </Field>
      {draft.outcome === "accepted" && (
        <>
          <Tag hot>{b.labels.CURATION.assignNo(file.next_velmarix_no)}</Tag>
          <p className="vx-muted cu-small">{d.numberNote}</p>
          <fieldset className="cu-choices" disabled={disabled} onKeyDown={arrowChoice(RELEASES, chooseRelease)}>
            <legend className="vx-field-label">{d.release}</legend>
            {RELEASES.map((when) => (
              <label key={when} className={draft.release === when ? "cu-choice is-chosen" : "cu-choice"}>
                <input type="radio" name="release" value={when} checked={draft.release === when} onChange={() => chooseRelease(when)} />
                {when === "now" ? b.labels.CURATION.releaseNow : b.labels.CURATION.scheduleRelease}
              </label>
            ))}
          </fieldset>
          {draft.release === "schedule" && (
            <Field id="cu-release-at" label={d.releaseAt} hint={d.releaseAtHint} error={errorText(errors.releaseAt)}>
              <TextInput type="datetime-local" required disabled={disabled} value={draft.releaseAt} onChange={(e) => set({ releaseAt: e.target.value })} />
            </Field>
          )}
        </>
      )}
      {failure && <Notice tone="error">{failure}</Notice>}
      <Button type="submit" variant="primary" disabled={disabled}>{d.review}</Button>
      <Dialog
        open={pending !== null}
        onClose={() => setPending(null)}
        title={d.confirmTitle}
        busy={sending}
        actions={
          <>
            <Button onClick={() => setPending(null)} disabled={sending}>{d.cancel}</Button>
            <Button variant="primary" busy={sending} onClick={confirm}>{d.confirm}</Button>
          </>
        }
      >
        <p>{d.confirmText}</p>
        {pending && (
          <dl className="cu-summary">
            <dt>{d.summaryOutcome}</dt>
            <dd><strong>{outcomeLabel(b, pending.outcome)}</strong> · <UserText>{game.title}</UserText></dd>
            {pending.outcome === "accepted" && (
              <>
                <dt>{d.summaryNumber}</dt>
                <dd>{b.labels.CURATION.assignNo(file.next_velmarix_no)}</dd>
                <dt>{d.summaryRelease}</dt>
                <dd>{release === "now" || release === undefined ? b.labels.CURATION.releaseNow : d.scheduled(b.fmt.dateTime(release.at))}</dd>
              </>
            )}
            <dt>{d.summaryReason}</dt>
            <dd className="cu-keep-lines vx-user-block">{pending.reason}</dd>
          </dl>
        )}
      </Dialog>
    </form>
  );
}

// The form and its confirmation name the choice to make; the log and the
// summary name the decision taken.
function outcomeLabel(b: ReturnType<typeof useBundle>, outcome: (typeof DECISION_OUTCOMES)[number]): string {
  return b.labels.CURATION.outcomes[outcome];
}

function DecisionSummary({ file, released }: { file: CurationFile; released: () => void }) {
  const host = useConsoleHost();
  const b = useBundle();
  const d = b.t.curation.decision;
  const game = file.game;
  const latest = file.decisions[0];
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const release = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await host.api.curation.release(game.id);
      setConfirming(false);
      setBusy(false);
      released();
    } catch (error) {
      setConfirming(false);
      setBusy(false);
      setFailure(describeError(error, b));
    }
  };
  return (
    <div className="cu-form">
      <h2 id={DECIDED_ID} className="vx-subheading" tabIndex={-1}>{latest ? d.decided : d.title}</h2>
      {latest ? (
        <p><strong>{b.t.curation.log.outcomes[latest.outcome]}</strong> · {b.fmt.dateTime(latest.decided_at)}</p>
      ) : (
        <p className="vx-muted">{d.notInReview}</p>
      )}
      {game.velmarix_no !== null && (
        <>
          <p className="vx-muted cu-small">{d.assigned}</p>
          <NumberStamp number={game.velmarix_no} size="lg" struck />
        </>
      )}
      {game.status === "accepted" && (
        <>
          {game.release_at && <p>{d.releasesOn(b.fmt.dateTime(game.release_at))}</p>}
          <Button variant="primary" onClick={() => setConfirming(true)}>{b.labels.CURATION.releaseNow}</Button>
        </>
      )}
      {game.status === "released" && (
        <>
          <p>{d.released}</p>
          <Button size="sm" onClick={() => host.openPublic({ kind: "game", slug: game.slug })}>{d.viewStore}</Button>
        </>
      )}
      {failure && <Notice tone="error">{failure}</Notice>}
      <Dialog
        open={confirming}
        onClose={() => setConfirming(false)}
        title={fillUser(d.releaseConfirmTitle(USER_MARK), game.title)}
        busy={busy}
        actions={
          <>
            <Button onClick={() => setConfirming(false)} disabled={busy}>{d.cancel}</Button>
            <Button variant="primary" busy={busy} onClick={release}>{b.labels.CURATION.releaseNow}</Button>
          </>
        }
      >
        <p>{d.releaseConfirmText}</p>
      </Dialog>
    </div>
  );
}

