import type { Catalogue } from "../types";

export const charts: Catalogue["charts"] = {
  total: "Gesamt",
  average: "Tagesdurchschnitt",
  peak: "Höchstwert",
  peakOn: (value: string, date: string) => `${value} am ${date}`,
  noData: "Keine Daten für diesen Zeitraum.",
  hint: "Zeige auf einen Tag oder fokussiere das Diagramm und nutze die Pfeiltasten, um den Wert abzulesen.",
  perDay: (value: string) => `${value} pro Tag`,
  perPlayer: (value: string) => `${value} pro Spieler`,
  activeShare: "Anteil der noch aktiven Installationen",
  ofBefore: (percent: string) => `${percent} des vorherigen Schritts`,
  glance: "Auf einen Blick",
  glanceNote:
    "Innerhalb eines Links ist jeder Balken auf den Maßstab seines größten Schritts skaliert. Die Tabellen unten enthalten alle Zahlen.",
};
