import type { Catalogue } from "../types";

export const charts: Catalogue["charts"] = {
  total: "Total",
  average: "Media diaria",
  peak: "Máximo",
  peakOn: (value: string, date: string) => `${value} el ${date}`,
  noData: "No hay datos para este periodo.",
  hint: "Señala un día, o enfoca el gráfico y usa las flechas, para leer su valor.",
  perDay: (value: string) => `${value}, por día`,
  perPlayer: (value: string) => `${value} por jugador`,
  activeShare: "Porcentaje de instalaciones aún activas",
  ofBefore: (percent: string) => `${percent} del paso anterior`,
  glance: "De un vistazo",
  glanceNote:
    "Dentro de un enlace, cada barra está a la escala de su paso más alto. Las tablas de abajo dan todas las cifras.",
};
