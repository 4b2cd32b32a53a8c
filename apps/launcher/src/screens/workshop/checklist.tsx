// The aside of a game page: the curator's last decision, the four checklist
// items with the tab that fixes each, and the submission for curation.
import { useState } from "react";
import { ApiError } from "../../api/errors";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { Button, Dialog, Notice } from "../../components";
import { useBundle } from "../../i18n/context";
import type { Checklist } from "../../schemas/workshop";
import { rightsFor } from "./access";
import type { TabProps } from "./game_page";
import { failureText } from "./shared";

const ITEMS: readonly (keyof Checklist)[] = ["build", "page", "recipe", "charter"];
const FIXED_BY: Record<keyof Checklist, "builds" | "page" | "recipe" | "charter"> = {
  build: "builds",
  page: "page",
  recipe: "recipe",
  charter: "charter",
};

export function ChecklistAside({ game, role, changed }: TabProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const c = b.t.workshop.checklist;
  const [confirming, setConfirming] = useState(false);
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const complete = ITEMS.every((item) => game.checklist[item]);
  const rights = rightsFor(game.status, role);
  const submittable = game.status === "draft" || game.status === "changes_requested";
  const decision = game.last_decision;

  const submit = async () => {
    setSending(true);
    setFailure(null);
    try {
      await host.api.workshop.submit(game.id);
    } catch (error) {
      setFailure(
        error instanceof ApiError && error.code === "checklist_incomplete" ? b.labels.ERRORS.checklistIncomplete : failureText(error, b),
      );
    } finally {
      setSending(false);
      setConfirming(false);
      changed();
    }
  };

  return (
    <aside className="ws-aside" aria-label={b.labels.WORKSHOP.checklistTitle}>
      {decision && (
        <section className="vx-panel ws-curator-note">
          <h2 className="vx-heading">{b.labels.WORKSHOP.fromCurator}</h2>
          <p className="vx-small">
            {Object.hasOwn(c.outcomes, decision.outcome) ? c.outcomes[decision.outcome] : decision.outcome}
            {" · "}
            {c.decidedOn(b.fmt.date(decision.decided_at))}
          </p>
          <p className="ws-reason">{decision.reason}</p>
        </section>
      )}
      <section className="vx-panel ws-checklist">
        <h2 className="vx-heading">{b.labels.WORKSHOP.checklistTitle}</h2>
        <ol className="ws-checklist-items">
          {ITEMS.map((item) => {
            const done = game.checklist[item];
            return (
              <li key={item} className={done ? "ws-check is-done" : "ws-check"}>
                <span className="ws-check-mark" aria-hidden="true">{done ? "✓" : ""}</span>
                <span className="ws-check-text">
                  <RouteLink route={{ name: "workshop.game", id: game.id, ...(item === "page" ? {} : { tab: FIXED_BY[item] }) }}>
                    {b.labels.WORKSHOP.checklist[item]}
                  </RouteLink>
                  <span className="vx-visually-hidden">: {done ? c.done : c.todo}.</span>
                  <span className="ws-check-hint vx-small vx-muted">{c.hints[item]}</span>
                </span>
              </li>
            );
          })}
        </ol>
        {game.status === "submitted" && <Notice>{c.submitted}</Notice>}
        {game.status === "in_review" && <Notice>{c.inReview}</Notice>}
        {game.status === "changes_requested" && <p className="vx-small vx-muted">{c.resubmit}</p>}
        {submittable && (
          <div className="ws-submit">
            <Button variant="primary" wide disabled={!complete || !rights.submit} onClick={() => setConfirming(true)}>
              {b.labels.WORKSHOP.submit}
            </Button>
            {!complete && <p className="vx-small vx-muted">{b.labels.ERRORS.checklistIncomplete}</p>}
          </div>
        )}
        {failure && <Notice tone="error">{failure}</Notice>}
      </section>
      <Dialog
        open={confirming}
        onClose={() => setConfirming(false)}
        title={c.submitConfirmTitle}
        busy={sending}
        actions={
          <>
            <Button onClick={() => setConfirming(false)} disabled={sending}>{b.t.workshop.cancel}</Button>
            <Button variant="primary" busy={sending} onClick={() => void submit()}>{b.labels.WORKSHOP.submit}</Button>
          </>
        }
      >
        <p>{c.submitConfirmText}</p>
      </Dialog>
    </aside>
  );
}
