// The Recipe form: one row per declared part of the game, the tool choices,
// the checks before a save and the body the service receives.
import { trimText } from "../../schemas/fields";
import type { RecipeEntryUpdate, RecipeUpdate } from "../../schemas/workshop";
import type { Recipe, ToolRef } from "../../schemas/store";
import { RECIPE_DOMAINS, STARTER_RECIPE_DOMAINS, type RecipeDomain, type RecipeLevel } from "../../schemas/values";

export const OTHER_TOOL = "__other__";
export const MAX_RECIPE_ROWS = 32;
export const REQUIRED_DOMAINS: readonly RecipeDomain[] = STARTER_RECIPE_DOMAINS;

export interface RecipeRow {
  key: number;
  domain: RecipeDomain;
  /** A tool id, "" for no tool, or OTHER_TOOL. */
  tool: string;
  otherName: string;
  version: string;
  level: RecipeLevel;
  humanPart: string;
}

export interface ToolChoice {
  value: string;
  label: string;
}

let lastKey = 0;
const nextKey = () => ++lastKey;

function blankRow(domain: RecipeDomain): RecipeRow {
  return { key: nextKey(), domain, tool: "", otherName: "", version: "", level: "human", humanPart: "" };
}

export function rowsFromRecipe(recipe: Recipe): RecipeRow[] {
  if (recipe.entries.length === 0) return STARTER_RECIPE_DOMAINS.map(blankRow);
  return recipe.entries.map((entry) => ({
    key: nextKey(),
    domain: entry.domain,
    tool: entry.tool?.id ?? "",
    otherName: "",
    version: entry.tool_version ?? "",
    level: entry.level,
    humanPart: entry.human_part,
  }));
}

/** A new row: the first domain no row uses yet, else `other`. */
export function addedRow(rows: readonly RecipeRow[]): RecipeRow {
  const used = new Set(rows.map((r) => r.domain));
  return blankRow(RECIPE_DOMAINS.find((d) => !used.has(d)) ?? "other");
}

export function missingDomains(rows: readonly RecipeRow[]): RecipeDomain[] {
  const used = new Set(rows.map((r) => r.domain));
  return REQUIRED_DOMAINS.filter((d) => !used.has(d));
}

/** "No tool", the catalogue's tools, those the saved recipe names, then "Another tool…"; the first of equal values wins. */
export function toolChoices(noTool: string, tools: readonly ToolRef[], known: readonly ToolRef[], otherTool: string): ToolChoice[] {
  const all: ToolChoice[] = [
    { value: "", label: noTool },
    ...tools.map((t) => ({ value: t.id, label: t.name })),
    ...known.map((t) => ({ value: t.id, label: t.name })),
    { value: OTHER_TOOL, label: otherTool },
  ];
  const seen = new Set<string>();
  return all.filter((c) => (seen.has(c.value) ? false : (seen.add(c.value), true)));
}

export function recipeTools(recipe: Recipe): ToolRef[] {
  return recipe.entries.flatMap((e) => (e.tool ? [e.tool] : []));
}

/** Empty is absent; else a finite number of at least 0 (a whole number of at least 1 for a count). */
export function parseRecipeNumber(text: string, whole: boolean): { ok: true; value: number | undefined } | { ok: false } {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: true, value: undefined };
  const value = Number(trimmed.replace(",", "."));
  if (!Number.isFinite(value) || value < 0) return { ok: false };
  if (whole && !(Number.isInteger(value) && value >= 1)) return { ok: false };
  return { ok: true, value };
}

export interface RecipeFormValues {
  rows: readonly RecipeRow[];
  story: string;
  team: string;
  hours: string;
}

export interface RecipeErrors {
  form?: "empty";
  rows: Record<number, { humanPart?: true; toolName?: true }>;
  team?: true;
  hours?: true;
}

export function checkRecipe(values: RecipeFormValues): { errors: RecipeErrors; body: RecipeUpdate | null } {
  const errors: RecipeErrors = { rows: {} };
  if (values.rows.length === 0) return { errors: { form: "empty", rows: {} }, body: null };
  let failed = false;
  for (const row of values.rows) {
    const problems: { humanPart?: true; toolName?: true } = {};
    if (trimText(row.humanPart) === "") problems.humanPart = true;
    if (row.tool === OTHER_TOOL && trimText(row.otherName) === "") problems.toolName = true;
    if (problems.humanPart || problems.toolName) {
      errors.rows[row.key] = problems;
      failed = true;
    }
  }
  const team = parseRecipeNumber(values.team, true);
  const hours = parseRecipeNumber(values.hours, false);
  if (!team.ok) errors.team = true;
  if (!hours.ok) errors.hours = true;
  if (failed || !team.ok || !hours.ok) return { errors, body: null };

  const entries = values.rows.map((row): RecipeEntryUpdate => {
    const version = row.version.trim();
    return {
      domain: row.domain,
      ...(row.tool === OTHER_TOOL ? { tool_name: trimText(row.otherName) } : row.tool !== "" ? { tool_id: row.tool } : {}),
      ...(version !== "" ? { tool_version: version } : {}),
      level: row.level,
      human_part: trimText(row.humanPart),
    };
  });
  const story = trimText(values.story);
  return {
    errors,
    body: {
      entries,
      ...(story !== "" ? { story } : {}),
      ...(team.value !== undefined ? { team_size: team.value } : {}),
      ...(hours.value !== undefined ? { time_spent_hours: hours.value } : {}),
    },
  };
}

/** After a save, a tool proposed under "Another tool…" becomes the tool the service now lists at the same place. */
export function rowsAfterSave(rows: readonly RecipeRow[], answer: Recipe): RecipeRow[] {
  return rows.map((row, i) => {
    const tool = answer.entries[i]?.tool;
    return row.tool === OTHER_TOOL && tool ? { ...row, tool: tool.id, otherName: "" } : row;
  });
}

/** The form's number fields as a saved recipe fills them: empty when absent or 0. */
export function numberText(value: number | null | undefined): string {
  return value ? String(value) : "";
}
