import type { Catalogue } from "../types";

export const local: Catalogue["local"] = {
  label: "LOKAL",
  openingLabel: "ERÖFFNUNG LÄUFT",
  openingDetail: "Konten und Spiele können vor dem Start zurückgesetzt werden.",
};
