import type { Catalogue } from "../types";

export const local: Catalogue["local"] = {
  label: "LOCAL",
  openingLabel: "APERTURA EN CURSO",
  openingDetail: "Las cuentas y los juegos pueden restablecerse antes del lanzamiento.",
  detail: "Versión local. Nada de esto está en línea.",
  simulated: (list: string) => `Simulado: ${list}.`,
  bricks: {
    payment: "pagos",
    tax: "impuestos",
    identity: "verificación de identidad",
    strong_auth: "inicio de sesión en dos pasos",
    dev_login: "inicio de sesión alternativo",
    build_scan: "análisis de builds",
    pre_screen: "revisión previa",
    manifest_key: "clave de firma",
    storage: "almacenamiento",
    email: "correo electrónico",
    ad_conversions: "conversiones publicitarias",
  },
};
