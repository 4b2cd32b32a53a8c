// The Recipe tab: how each part of the game was made, with the tools, the
// share of AI and the human part, plus the story and the team's numbers.
import { memo, useCallback, useMemo, useState, type FormEvent } from "react";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { Button, ErrorNotice, Field, Notice, Select, TextArea, TextInput } from "../../components";
import { useBundle } from "../../i18n/context";
import type { ToolRef } from "../../schemas/store";
import { RECIPE_DOMAINS, RECIPE_LEVELS, type RecipeDomain, type RecipeLevel } from "../../schemas/values";
import { rightsFor } from "./access";
import type { TabProps } from "./game_page";
import { ScopeNotice } from "./page_tab";
import {
  addedRow, checkRecipe, MAX_RECIPE_ROWS, missingDomains, numberText, OTHER_TOOL, recipeTools, rowsAfterSave,
  rowsFromRecipe, toolChoices, type RecipeErrors, type RecipeRow, type ToolChoice,
} from "./recipe_form";
import { failureText } from "./shared";

export function RecipeTab({ game, role, changed }: TabProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const r = b.t.workshop.recipe;
  const editable = rightsFor(game.status, role).recipe;
  const tools = useResource(() => host.api.store.tools(), [host.api]);
  const [rows, setRows] = useState<RecipeRow[]>(() => rowsFromRecipe(game.recipe));
  const [known, setKnown] = useState<ToolRef[]>(() => recipeTools(game.recipe));
  const [story, setStory] = useState(game.recipe.story ?? "");
  const [team, setTeam] = useState(numberText(game.recipe.team_size));
  const [hours, setHours] = useState(numberText(game.recipe.time_spent_hours));
  const [errors, setErrors] = useState<RecipeErrors>({ rows: {} });
  const [sending, setSending] = useState(false);
  const [saved, setSaved] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const disabled = !editable || sending;

  const choices = useMemo(() => toolChoices(r.noTool, tools.data?.items ?? [], known, r.otherTool), [r, tools.data, known]);
  const missing = missingDomains(rows);
  const edited = () => setSaved(false);
  // Stable, so that a key typed in one field draws that row alone, not every
  // row with its lists of tools.
  const change = useCallback((key: number, patch: Partial<RecipeRow>) => {
    setRows((all) => all.map((row) => (row.key === key ? { ...row, ...patch } : row)));
    setSaved(false);
  }, []);
  const remove = useCallback((key: number) => {
    setRows((all) => all.filter((x) => x.key !== key));
    setSaved(false);
  }, []);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!editable || sending) return;
    const checked = checkRecipe({ rows, story, team, hours });
    setErrors(checked.errors);
    setSaved(false);
    if (!checked.body) return;
    setSending(true);
    setFailure(null);
    try {
      const answer = await host.api.workshop.putRecipe(game.id, checked.body);
      setKnown((list) => [...list, ...recipeTools(answer)]);
      setRows((all) => rowsAfterSave(all, answer));
      setSaved(true);
      changed();
    } catch (error) {
      setFailure(failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <form className="ws-stack" onSubmit={(e) => void save(e)} noValidate>
      <ScopeNotice status={game.status} recipe />
      <div className="vx-panel">
        <p>{r.intro}</p>
        <p className="vx-small vx-muted">{r.required}</p>
      </div>
      {tools.data === undefined && tools.error !== undefined && (
        <ErrorNotice message={failureText(tools.error, b)} retry={tools.reload} />
      )}
      {errors.form === "empty" && <Notice tone="error">{r.empty}</Notice>}
      {rows.map((row, index) => (
        <RecipeRowFields
          key={row.key}
          row={row}
          index={index}
          errors={errors.rows[row.key]}
          choices={choices}
          disabled={disabled}
          editable={editable}
          change={change}
          remove={remove}
        />
      ))}
      {editable && (
        <div className="ws-actions">
          <Button
            disabled={sending || rows.length >= MAX_RECIPE_ROWS}
            onClick={() => {
              setRows((all) => [...all, addedRow(all)]);
              edited();
            }}
          >
            {r.addRow}
          </Button>
        </div>
      )}
      {missing.length > 0 && (
        <Notice>{r.missing(missing.map((d) => b.labels.RECIPE_DOMAIN_LABELS[d]).join(", "))}</Notice>
      )}
      <fieldset className="vx-panel ws-stack" disabled={disabled}>
        <Field id="ws-story" label={r.story} hint={r.storyHint}>
          <TextArea rows={6} maxLength={20_000} value={story} onChange={(e) => { setStory(e.currentTarget.value); edited(); }} />
        </Field>
        <div className="ws-form-row">
          <Field id="ws-team" label={r.team} error={errors.team ? r.numberInvalid : undefined}>
            <TextInput inputMode="numeric" value={team} onChange={(e) => { setTeam(e.currentTarget.value); edited(); }} />
          </Field>
          <Field id="ws-hours" label={r.hours} error={errors.hours ? r.numberInvalid : undefined}>
            <TextInput inputMode="decimal" value={hours} onChange={(e) => { setHours(e.currentTarget.value); edited(); }} />
          </Field>
        </div>
      </fieldset>
      {failure && <ErrorNotice message={failure} />}
      {editable && (
        <div className="ws-actions">
          <Button type="submit" variant="primary" busy={sending} disabled={sending}>{b.t.workshop.save}</Button>
          {saved && <span className="ws-saved vx-small" role="status">{b.t.workshop.saved}</span>}
        </div>
      )}
    </form>
  );
}

interface RecipeRowProps {
  row: RecipeRow;
  index: number;
  errors: RecipeErrors["rows"][number] | undefined;
  choices: readonly ToolChoice[];
  disabled: boolean;
  editable: boolean;
  change: (key: number, patch: Partial<RecipeRow>) => void;
  remove: (key: number) => void;
}

const RecipeRowFields = memo(function RecipeRowFields({ row, index, errors, choices, disabled, editable, change, remove }: RecipeRowProps) {
  const b = useBundle();
  const r = b.t.workshop.recipe;
  const rowErrors = errors ?? {};
  const id = `ws-recipe-${row.key}`;
  return (
    <fieldset className="vx-panel ws-recipe-row" disabled={disabled}>
      <legend className="vx-heading">{r.row(index + 1)}</legend>
      <div className="ws-recipe-grid">
        <Field id={`${id}-domain`} label={r.part}>
          <Select value={row.domain} onChange={(e) => change(row.key, { domain: e.currentTarget.value as RecipeDomain })}>
            {RECIPE_DOMAINS.map((d) => (
              <option key={d} value={d}>{b.labels.RECIPE_DOMAIN_LABELS[d]}</option>
            ))}
          </Select>
        </Field>
        <Field id={`${id}-tool`} label={r.tool}>
          <Select value={row.tool} onChange={(e) => change(row.key, { tool: e.currentTarget.value })}>
            {choices.map((c) => (
              <option key={c.value} value={c.value}>{c.label}</option>
            ))}
          </Select>
        </Field>
        <Field id={`${id}-version`} label={r.version}>
          <TextInput value={row.version} maxLength={40} onChange={(e) => change(row.key, { version: e.currentTarget.value })} />
        </Field>
        <Field id={`${id}-level`} label={r.level}>
          <Select value={row.level} onChange={(e) => change(row.key, { level: e.currentTarget.value as RecipeLevel })}>
            {RECIPE_LEVELS.map((l) => (
              <option key={l} value={l}>{b.labels.RECIPE_LEVEL_LABELS[l]}</option>
            ))}
          </Select>
        </Field>
      </div>
      {row.tool === OTHER_TOOL && (
        <Field id={`${id}-name`} label={r.toolName} hint={r.toolNameHint} error={rowErrors.toolName ? r.toolNameRequired : undefined}>
          <TextInput value={row.otherName} maxLength={80} onChange={(e) => change(row.key, { otherName: e.currentTarget.value })} />
        </Field>
      )}
      <Field id={`${id}-human`} label={r.humanPart} hint={r.humanPartHint} error={rowErrors.humanPart ? r.humanPartRequired : undefined}>
        <TextInput value={row.humanPart} maxLength={280} onChange={(e) => change(row.key, { humanPart: e.currentTarget.value })} />
      </Field>
      {editable && (
        <div className="ws-actions">
          <Button size="sm" aria-label={r.removeRow(b.labels.RECIPE_DOMAIN_LABELS[row.domain])} onClick={() => remove(row.key)}>
            {b.t.workshop.remove}
          </Button>
        </div>
      )}
    </fieldset>
  );
});
