// The game form's fields, shared by New game and the Page tab.
import { Checkbox, Field, TextInput } from "../../components";
import { useBundle } from "../../i18n/context";
import type { Bundle } from "../../i18n/bundle";
import { MINIMUM_PRICE_CENTS } from "../../schemas/input_rules";
import { PLAY_MODES } from "../../schemas/values";
import { toggleMode, type GameFormErrors, type GameFormProblem, type GameFormValues } from "./game_form";

export function problemText(problem: GameFormProblem | undefined, b: Bundle): string | undefined {
  if (!problem) return undefined;
  const f = b.t.workshop.form;
  switch (problem) {
    case "required":
      return f.required;
    case "sessionInvalid":
      return f.sessionInvalid;
    case "modesRequired":
      return f.modesRequired;
    case "priceInvalid":
      return f.priceInvalid;
    case "minimumPrice":
      return b.labels.ERRORS.minimumPrice;
  }
}

export interface GameFieldsProps {
  values: GameFormValues;
  onChange: (values: GameFormValues) => void;
  errors: GameFormErrors;
  disabled: boolean;
  priceDisabled: boolean;
  /** The price is locked for this member while the rest of the form is editable. */
  priceOwnerOnly: boolean;
}

export function GameFields({ values, onChange, errors, disabled, priceDisabled, priceOwnerOnly }: GameFieldsProps) {
  const b = useBundle();
  const f = b.t.workshop.form;
  const set = <K extends keyof GameFormValues>(key: K, value: GameFormValues[K]) => onChange({ ...values, [key]: value });
  return (
    <>
      <Field id="ws-title" label={f.title} error={problemText(errors.title, b)}>
        <TextInput value={values.title} maxLength={80} disabled={disabled} onChange={(e) => set("title", e.currentTarget.value)} />
      </Field>
      <Field id="ws-short" label={f.short} hint={f.shortHint} error={problemText(errors.short_description, b)}>
        <TextInput
          value={values.short_description}
          maxLength={160}
          disabled={disabled}
          onChange={(e) => set("short_description", e.currentTarget.value)}
        />
      </Field>
      <div className="ws-form-row">
        <Field id="ws-genre" label={f.genre} hint={f.genreHint} error={problemText(errors.genre, b)}>
          <TextInput value={values.genre} maxLength={40} disabled={disabled} onChange={(e) => set("genre", e.currentTarget.value)} />
        </Field>
        <Field id="ws-session" label={f.session} hint={f.sessionHint} error={problemText(errors.session_minutes, b)}>
          <TextInput
            value={values.session_minutes}
            inputMode="numeric"
            disabled={disabled}
            onChange={(e) => set("session_minutes", e.currentTarget.value)}
          />
        </Field>
      </div>
      <div className="ws-form-row">
        <Field
          id="ws-price"
          label={f.price}
          hint={priceOwnerOnly ? f.priceOwnerOnly : f.priceHint(b.fmt.money(MINIMUM_PRICE_CENTS, "EUR"))}
          error={problemText(errors.price, b)}
        >
          <TextInput value={values.price} inputMode="decimal" disabled={priceDisabled} onChange={(e) => set("price", e.currentTarget.value)} />
        </Field>
        <fieldset className="ws-modes" aria-describedby={errors.modes ? "ws-modes-error" : undefined}>
          <legend className="vx-field-label">{f.modes}</legend>
          <div className="ws-modes-boxes">
            {PLAY_MODES.map((mode) => (
              <Checkbox
                key={mode}
                label={b.labels.BROWSE.modes[mode]}
                value={mode}
                checked={values.modes.includes(mode)}
                disabled={disabled}
                onChange={(e) => set("modes", toggleMode(values.modes, mode, e.currentTarget.checked))}
              />
            ))}
          </div>
          {errors.modes && (
            <p id="ws-modes-error" className="vx-field-error vx-small" role="alert">{problemText(errors.modes, b)}</p>
          )}
        </fieldset>
      </div>
      <Field id="ws-rating" label={f.rating} hint={f.ratingHint}>
        <TextInput value={values.rating} disabled={disabled} onChange={(e) => set("rating", e.currentTarget.value)} />
      </Field>
    </>
  );
}
