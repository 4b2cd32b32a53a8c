import type { Catalogue } from "../types";

export const site: Catalogue["site"] = {
  title: "Velmarix",
  description: "PC-Spiele, mit KI gemacht, von Menschen ausgewählt.",
  skip: "Zum Inhalt springen",
  mainNav: "Hauptmenü",
  account: "Konto",
  signedInAs: (name: string) => `Angemeldet als ${name}`,
  logo: "Velmarix-Startseite",
  home: "Start",
  notFoundTitle: "Diese Seite gibt es nicht.",
  notFoundAction: "Zurück zum Schaufenster",
  errorTitle: "Etwas ist schiefgelaufen.",
  errorAction: "Erneut versuchen",
  footer: {
    about: "Über Velmarix",
    client: "Windows-Client herunterladen",
    events: "Events",
    forge: "Schmiede",
  },
};
