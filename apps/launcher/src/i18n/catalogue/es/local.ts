import type { Catalogue } from "../types";

export const local: Catalogue["local"] = {
  label: "LOCAL",
  openingLabel: "APERTURA EN CURSO",
  openingDetail: "Las cuentas y los juegos pueden restablecerse antes del lanzamiento.",
};
