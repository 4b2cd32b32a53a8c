// The report dialog: a reason and a required text, sent to the service; a
// failure keeps the text for another try.
import { useEffect, useId, useState } from "react";
import { describeError } from "../../../api/describe_error";
import { useStoreHost } from "../../../navigation/hosts";
import type { GameRef } from "../../../bridge/records";
import { Button, Dialog, Field, Notice, Select, TextArea } from "../../../components";
import { useBundle } from "../../../i18n/context";
import { REPORT_REASONS, type ReportReason } from "../../../schemas/values";
import { trimText } from "../../../schemas/fields";

export const REPORT_MAX_LENGTH = 4000;

export function ReportDialog({ game, open, onClose }: { game: GameRef; open: boolean; onClose: () => void }) {
  const host = useStoreHost();
  const b = useBundle();
  const id = useId();
  const [reason, setReason] = useState<ReportReason>("copy_or_clone");
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setSent(false);
    setFieldError(null);
    setError(null);
  }, [open]);

  const r = b.t.store.report;
  const send = async () => {
    const trimmed = trimText(text);
    if (trimmed === "") {
      setFieldError(r.detailsRequired);
      return;
    }
    setFieldError(null);
    setError(null);
    setBusy(true);
    try {
      await host.api.store.report({ game_id: game.id, reason, text: trimmed });
      setText("");
      setSent(true);
    } catch (failure) {
      setError(describeError(failure, b));
    } finally {
      setBusy(false);
    }
  };

  // One status line for both faces of the dialog, there and empty while the
  // form shows: the outcome written into it is announced. Written into a line
  // that came with it, as the dialog swaps its content, it would be read by
  // no one; Close, which takes the focus, is described by it as well.
  const status = <p id={`${id}-status`} className="st-report-status" role="status">{sent ? r.sent : null}</p>;
  if (sent) {
    return (
      <Dialog
        open={open}
        onClose={onClose}
        title={b.labels.GAME_PAGE.report}
        actions={<Button variant="primary" aria-describedby={`${id}-status`} onClick={onClose}>{b.t.store.close}</Button>}
      >
        {status}
        {host.env.env === "local" && <p className="vx-muted vx-small">{r.notProcessed}</p>}
      </Dialog>
    );
  }
  return (
    <Dialog
      open={open}
      onClose={onClose}
      busy={busy}
      title={b.labels.DIALOGS.report.text}
      actions={
        <>
          <Button variant="quiet" disabled={busy} onClick={onClose}>{b.labels.DIALOGS.report.cancel}</Button>
          <Button variant="primary" busy={busy} onClick={() => void send()}>{b.labels.DIALOGS.report.confirm}</Button>
        </>
      }
    >
      {status}
      <div className="st-form">
        <Field id={`${id}-reason`} label={r.reason}>
          <Select value={reason} disabled={busy} onChange={(e) => setReason(e.currentTarget.value as ReportReason)}>
            {REPORT_REASONS.map((value) => (
              <option key={value} value={value}>{b.labels.REPORT_REASON_LABELS[value]}</option>
            ))}
          </Select>
        </Field>
        <Field id={`${id}-details`} label={r.details} hint={r.detailsHint} error={fieldError}>
          <TextArea
            value={text}
            required
            rows={5}
            maxLength={REPORT_MAX_LENGTH}
            disabled={busy}
            onChange={(e) => {
              setText(e.currentTarget.value);
              setFieldError(null);
            }}
          />
        </Field>
      </div>
      {error && <Notice tone="error">{error}</Notice>}
    </Dialog>
  );
}
