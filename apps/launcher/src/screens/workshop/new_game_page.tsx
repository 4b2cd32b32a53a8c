// New game: the studio, the game form, and the creation.
import { useState, type FormEvent } from "react";
import { ApiError } from "../../api/errors";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { Button, ErrorNotice, Field, Select } from "../../components";
import type { Me } from "../../bridge/records";
import { useBundle } from "../../i18n/context";
import { emptyGameForm, validateGameForm, type GameFormErrors } from "./game_form";
import { GameFields } from "./game_fields";
import { failureText } from "./shared";

export function NewGamePage({ user }: { user: Me }) {
  const host = useConsoleHost();
  const b = useBundle();
  const f = b.t.workshop.form;
  const [studioId, setStudioId] = useState(user.studios[0]!.id);
  const [values, setValues] = useState(emptyGameForm);
  const [errors, setErrors] = useState<GameFormErrors>({});
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const checked = validateGameForm(values);
    setErrors(checked.errors);
    if (!checked.parsed) return;
    setSending(true);
    setFailure(null);
    try {
      const game = await host.api.workshop.createGame({ studio_id: studioId, ...checked.parsed });
      host.navigate({ name: "workshop.game", id: game.id });
    } catch (error) {
      if (error instanceof ApiError && error.code === "price_below_minimum") setErrors({ price: "minimumPrice" });
      else setFailure(failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <>
      <header className="ws-head">
        <h1 className="vx-title">{b.labels.WORKSHOP.tabs.newGame}</h1>
        <RouteLink route={{ name: "workshop.games" }} className="ws-back vx-small">{b.labels.WORKSHOP.tabs.myGames}</RouteLink>
      </header>
      <form className="vx-panel ws-form" onSubmit={(e) => void submit(e)} noValidate>
        {user.studios.length > 1 ? (
          <Field id="ws-studio" label={f.studio}>
            <Select value={studioId} disabled={sending} onChange={(e) => setStudioId(e.currentTarget.value)}>
              {user.studios.map((s) => (
                <option key={s.id} value={s.id}>{s.name}</option>
              ))}
            </Select>
          </Field>
        ) : (
          <p className="ws-studio-line">{b.t.workshop.list.studio(user.studios[0]!.name)}</p>
        )}
        <GameFields values={values} onChange={setValues} errors={errors} disabled={false} priceDisabled={false} priceOwnerOnly={false} />
        {failure && <ErrorNotice message={failure} />}
        <div className="ws-actions">
          <Button type="submit" variant="primary" busy={sending} disabled={sending}>{f.create}</Button>
          <RouteLink route={{ name: "workshop.games" }} className="ws-cancel">{b.t.workshop.cancel}</RouteLink>
        </div>
      </form>
    </>
  );
}
