// The Charter tab: the current charter's seven commitments, signed once per
// game by a member with publishing rights.
import { useState, type FormEvent } from "react";
import { ApiError } from "../../api/errors";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { Button, ErrorNotice, keepFocus, LoadingRows, Notice } from "../../components";
import { useBundle } from "../../i18n/context";
import { rightsFor } from "./access";
import type { TabProps } from "./game_page";
import { CommitmentList, failureText } from "./shared";

const COMMITMENTS = 7;
const SIGNED_ID = "ws-charter-signed";
const allTicked = () => Array.from({ length: COMMITMENTS }, () => true as const);

export function CharterTab({ game, role, changed }: TabProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const c = b.t.workshop.charter;
  const charter = useResource(() => host.api.store.charter(), [host.api]);
  const [ticked, setTicked] = useState<boolean[]>(() => Array.from({ length: COMMITMENTS }, () => false));
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const may = rightsFor(game.status, role).signCharter;
  const signed = game.checklist.charter;

  if (charter.data === undefined) {
    if (charter.error !== undefined) return <ErrorNotice message={failureText(charter.error, b)} retry={charter.reload} />;
    return <LoadingRows count={7} height={40} />;
  }
  const text = charter.data;
  const complete = ticked.every(Boolean);

  const sign = async (event: FormEvent) => {
    event.preventDefault();
    if (!complete || !may || sending) return;
    // Signing takes the button and the boxes away: focus moves to the line
    // that says the charter is signed.
    keepFocus(() => [document.getElementById(SIGNED_ID)]);
    setSending(true);
    setFailure(null);
    try {
      await host.api.workshop.acceptCharter(game.id, { version: text.version, commitments: allTicked() });
      changed();
    } catch (error) {
      if (error instanceof ApiError && error.code === "charter_incomplete") {
        setFailure(error.message || b.labels.ERRORS.charterIncomplete);
        // A newer charter may have become current.
        charter.reload();
      } else setFailure(failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <form className="ws-stack" onSubmit={(e) => void sign(e)} noValidate>
      {signed && (
        <Notice>
          <strong id={SIGNED_ID} tabIndex={-1}>{c.signed(text.version)}</strong> {c.signedHint}
        </Notice>
      )}
      <div className="vx-panel ws-stack">
        <p>{c.intro(text.version)}</p>
        {!may && <p className="vx-small vx-muted">{c.roles}</p>}
        <CommitmentList
          commitments={text.commitments}
          ticked={signed ? undefined : ticked}
          disabled={sending || !may}
          onTick={(index, on) => {
            setTicked((all) => all.map((v, j) => (j === index ? on : v)));
            setFailure(null);
          }}
        />
      </div>
      {failure && <Notice tone="error">{failure}</Notice>}
      {!signed && (
        <div className="ws-actions">
          <Button type="submit" variant="primary" busy={sending} disabled={!complete || !may || sending}>
            {b.labels.WORKSHOP.signCharter(text.version)}
          </Button>
          {!complete && <span className="vx-small vx-muted">{b.labels.ERRORS.charterIncomplete}</span>}
        </div>
      )}
    </form>
  );
}
