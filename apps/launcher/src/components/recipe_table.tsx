// The Recipe table: how a game was made, part by part, as its creator declared it.
import type { Catalogue } from "../i18n/catalogue/types";
import { useBundle } from "../i18n/context";

export interface RecipeRow {
  domain: keyof Catalogue["labels"]["RECIPE_DOMAIN_LABELS"];
  tool: { name: string } | null;
  tool_version: string | null;
  level: keyof Catalogue["labels"]["RECIPE_LEVEL_LABELS"];
  human_part: string;
}

export function RecipeTable({ entries }: { entries: readonly RecipeRow[] }) {
  const b = useBundle();
  const r = b.t.store.game.recipe;
  return (
    <table className="vx-recipe">
      <thead>
        <tr>
          <th scope="col">{r.part}</th>
          <th scope="col">{r.tool}</th>
          <th scope="col">{r.level}</th>
          <th scope="col">{r.humanPart}</th>
        </tr>
      </thead>
      <tbody>
        {entries.map((entry, i) => (
          <tr key={i}>
            <th scope="row">{b.labels.RECIPE_DOMAIN_LABELS[entry.domain]}</th>
            <td>{entry.tool ? [entry.tool.name, entry.tool_version].filter(Boolean).join(" ") : r.noTool}</td>
            <td>{b.labels.RECIPE_LEVEL_LABELS[entry.level]}</td>
            <td>{entry.human_part}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
