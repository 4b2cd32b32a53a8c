import type { Catalogue } from "../types";

export const local: Catalogue["local"] = {
  label: "LOKAL",
  openingLabel: "ERÖFFNUNG LÄUFT",
  openingDetail: "Konten und Spiele können vor dem Start zurückgesetzt werden.",
  detail: "Lokale Version. Nichts hiervon ist live.",
  simulated: (list: string) => `Simuliert: ${list}.`,
  bricks: {
    payment: "Zahlungen",
    tax: "Steuern",
    identity: "Identitätsprüfung",
    strong_auth: "Anmeldung in zwei Schritten",
    dev_login: "Ersatzanmeldung",
    build_scan: "Build-Prüfungen",
    pre_screen: "Vorprüfung",
    manifest_key: "Signaturschlüssel",
    storage: "Speicher",
    email: "E-Mail",
    ad_conversions: "Werbe-Conversions",
  },
};
