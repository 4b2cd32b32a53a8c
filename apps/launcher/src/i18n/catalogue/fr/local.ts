import type { Catalogue } from "../types";

export const local: Catalogue["local"] = {
  label: "LOCAL",
  openingLabel: "OUVERTURE EN COURS",
  openingDetail: "Les comptes et les jeux peuvent être réinitialisés avant le lancement.",
  detail: "Version locale. Rien ici n’est en ligne.",
  simulated: (list: string) => `Simulé\u00a0: ${list}.`,
  bricks: {
    payment: "paiements",
    tax: "taxes",
    identity: "vérifications d’identité",
    strong_auth: "connexion en deux étapes",
    dev_login: "connexion de secours",
    build_scan: "analyses des builds",
    pre_screen: "pré-examen",
    manifest_key: "clé de signature",
    storage: "stockage",
    email: "e-mails",
    ad_conversions: "conversions publicitaires",
  },
};
