// The Page tab: the game form and the About text within what the status and
// the member's role allow, then the cover and screenshots.
import { useState, type FormEvent } from "react";
import { ApiError } from "../../api/errors";
import { useConsoleHost } from "../../navigation/hosts";
import { Button, ErrorNotice, Field, Notice, TextArea } from "../../components";
import { useBundle } from "../../i18n/context";
import type { GameUpdate } from "../../schemas/workshop";
import { editingScope, rightsFor } from "./access";
import { gameFormFrom, validateGameForm, type GameFormErrors } from "./game_form";
import { GameFields } from "./game_fields";
import type { TabProps } from "./game_page";
import { MediaSection } from "./media_section";
import { failureText } from "./shared";

export function ScopeNotice({ status, recipe }: { status: TabProps["game"]["status"]; recipe?: boolean }) {
  const b = useBundle();
  const f = b.t.workshop.form;
  const scope = editingScope(status);
  if (scope === "all") return null;
  if (scope === "review") return <Notice>{f.lockedReview}</Notice>;
  // An accepted game's media wait for its release; a released or hidden
  // game's media are open again, and only its fields stay locked.
  if (scope === "about_media" && !recipe) return <Notice>{status === "accepted" ? f.lockedAccepted : f.lockedReleased}</Notice>;
  return <Notice>{f.lockedFinal}</Notice>;
}

export function PageTab({ game, role, changed }: TabProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const rights = rightsFor(game.status, role);
  const [values, setValues] = useState(() => gameFormFrom(game));
  const [about, setAbout] = useState(game.about ?? "");
  const [errors, setErrors] = useState<GameFormErrors>({});
  const [sending, setSending] = useState(false);
  const [saved, setSaved] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (sending || !rights.about) return;
    let changes: GameUpdate;
    if (rights.fields) {
      const checked = validateGameForm(values);
      setErrors(checked.errors);
      if (!checked.parsed) {
        setSaved(false);
        return;
      }
      const { price_cents, ...rest } = checked.parsed;
      changes = { ...rest, about, ...(price_cents !== game.price_cents ? { price_cents } : {}) };
    } else {
      changes = { about };
    }
    setSending(true);
    setSaved(false);
    setFailure(null);
    try {
      await host.api.workshop.updateGame(game.id, changes);
      setSaved(true);
      changed();
    } catch (error) {
      if (error instanceof ApiError && error.code === "price_below_minimum") setErrors((e) => ({ ...e, price: "minimumPrice" }));
      else setFailure(failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="ws-stack">
      <ScopeNotice status={game.status} />
      <form className="vx-panel ws-form" onSubmit={(e) => void save(e)} noValidate>
        <GameFields
          values={values}
          onChange={(next) => {
            setValues(next);
            setSaved(false);
          }}
          errors={errors}
          disabled={!rights.fields || sending}
          priceDisabled={!rights.price || sending}
          priceOwnerOnly={rights.fields && !rights.price}
        />
        <Field id="ws-about" label={b.t.workshop.form.about} hint={b.t.workshop.form.aboutHint}>
          <TextArea
            rows={8}
            maxLength={10_000}
            value={about}
            disabled={!rights.about || sending}
            onChange={(e) => {
              setAbout(e.currentTarget.value);
              setSaved(false);
            }}
          />
        </Field>
        {failure && <ErrorNotice message={failure} />}
        {rights.about && (
          <div className="ws-actions">
            <Button type="submit" variant="primary" busy={sending} disabled={sending}>{b.t.workshop.save}</Button>
            {saved && <span className="ws-saved vx-small" role="status">{b.t.workshop.saved}</span>}
          </div>
        )}
      </form>
      <MediaSection game={game} editable={rights.media} changed={changed} />
    </div>
  );
}
