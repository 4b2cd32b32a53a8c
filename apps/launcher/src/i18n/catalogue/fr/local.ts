import type { Catalogue } from "../types";

export const local: Catalogue["local"] = {
  label: "LOCAL",
  openingLabel: "OUVERTURE EN COURS",
  openingDetail: "Les comptes et les jeux peuvent être réinitialisés avant le lancement.",
};
