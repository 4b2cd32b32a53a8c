import type { Catalogue } from "../types";

export const site: Catalogue["site"] = {
  title: "Velmarix",
  description: "Juegos de PC hechos con IA, elegidos por personas.",
  skip: "Saltar al contenido",
  mainNav: "Principal",
  account: "Cuenta",
  signedInAs: (name: string) => `Sesión iniciada como ${name}`,
  logo: "Inicio de Velmarix",
  home: "Inicio",
  notFoundTitle: "Esta página no existe.",
  notFoundAction: "Volver al escaparate",
  errorTitle: "Algo ha salido mal.",
  errorAction: "Reintentar",
  footer: {
    about: "Acerca de Velmarix",
    client: "Descargar el cliente de Windows",
    events: "Eventos",
    forge: "Forja",
  },
};
