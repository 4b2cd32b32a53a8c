import type { Catalogue } from "../types";

export const charts: Catalogue["charts"] = {
  total: "Total",
  average: "Moyenne par jour",
  peak: "Maximum",
  peakOn: (value: string, date: string) => `${value} le ${date}`,
  noData: "Aucune donnée pour cette période.",
  hint: "Pointez un jour, ou placez le focus sur le graphique et utilisez les flèches, pour lire sa valeur.",
  perDay: (value: string) => `${value}, par jour`,
  perPlayer: (value: string) => `${value} par joueur`,
  activeShare: "Part des installations encore actives",
  ofBefore: (percent: string) => `${percent} de l’étape précédente`,
  glance: "En un coup d’œil",
  glanceNote:
    "Au sein d’un lien, chaque barre est à l’échelle de son étape la plus haute. Les tableaux ci-dessous donnent tous les chiffres.",
};
