// How the campaign funnel shows each kind of figure, and the columns of its
// two tables. Every figure is the service's; the page only writes it out.
import type { Bundle } from "../../i18n/bundle";
import type { FunnelRow } from "../../schemas/workshop";

export type FigureKind = "count" | "rate" | "median" | "money" | "cost" | "roas";

/** A cell: its text, or the hidden mark when the service withholds a figure below the cohort. */
export type Cell = { text: string } | { hidden: true };

export function euros(cents: number, b: Bundle): string {
  return b.fmt.money(cents, "EUR");
}

export function cellOf(kind: FigureKind, value: number | null, b: Bundle): Cell {
  const dash = { text: b.t.workshop.dash };
  if (value === null) return kind === "rate" || kind === "median" ? { hidden: true } : dash;
  switch (kind) {
    case "count":
      return { text: b.fmt.number(value) };
    case "rate":
      return { text: b.fmt.percent(value) };
    case "median":
      return { text: b.fmt.duration(value) };
    case "money":
      return { text: euros(value, b) };
    case "cost":
      return { text: euros(Math.round(value), b) };
    case "roas":
      return { text: b.fmt.number(value, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) };
  }
}

type ColumnKey = keyof Bundle["t"]["workshop"]["campaigns"]["cols"];
export interface Column {
  key: ColumnKey;
  field: keyof FunnelRow;
  kind: FigureKind;
  imported?: boolean;
}

export const ACQUISITION_COLUMNS: readonly Column[] = [
  { key: "impressions", field: "impressions", kind: "count", imported: true },
  { key: "platformClicks", field: "platform_clicks", kind: "count", imported: true },
  { key: "clicks", field: "clicks", kind: "count" },
  { key: "visitors", field: "visitors", kind: "count" },
  { key: "wishlists", field: "wishlists", kind: "count" },
  { key: "downloads", field: "client_download_clicks", kind: "count" },
  { key: "installs", field: "installs", kind: "count" },
  { key: "players", field: "players", kind: "count" },
];

export const RETENTION_COLUMNS: readonly Column[] = [
  { key: "d1", field: "d1_retention", kind: "rate" },
  { key: "d7", field: "d7_retention", kind: "rate" },
  { key: "d30", field: "d30_retention", kind: "rate" },
  { key: "median", field: "median_playtime_s", kind: "median" },
  { key: "buyers", field: "buyers", kind: "count" },
  { key: "refunds", field: "refunders", kind: "count" },
  { key: "gross", field: "gross_cents", kind: "money" },
  { key: "net", field: "net_cents", kind: "money" },
  { key: "spend", field: "spend_cents", kind: "money", imported: true },
  { key: "costPerInstall", field: "cost_per_install_cents", kind: "cost" },
  { key: "costPerD7", field: "cost_per_d7_player_cents", kind: "cost" },
  { key: "roas", field: "roas_net", kind: "roas" },
];

export function rowTitle(row: FunnelRow, organic: boolean, b: Bundle): string {
  return organic ? b.t.workshop.campaigns.organic : `${row.campaign} · ${row.label}`;
}
