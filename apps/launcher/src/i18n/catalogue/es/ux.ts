import type { Catalogue } from "../types";

export const ux: Catalogue["ux"] = {
  searchShortcut: "Buscar (pulsa /)",
  backToTop: "Volver arriba",
  empty: "Nada que mostrar.",
  search: "Buscar",
  loadMore: "Cargar más",
  copyLink: "Copiar enlace",
  linkCopied: "Enlace copiado.",
  copyFailed: "No se ha podido copiar el enlace.",
  notFoundLead: "Esta página no existe.",
  notFoundBrowse: "Explorar todos los juegos",
  searchFor: (text: string) => `Buscar «${text}»`,
  searchEverywhere: (text: string) => `Buscar «${text}» en todos los juegos`,
  library: {
    filter: "Filtrar tus juegos",
    sort: "Ordenar por",
    noMatch: (text: string) => `Ningún juego coincide con «${text}».`,
    clearFilter: "Borrar filtro",
    shown: (shown: string, total: string) => `${shown} de ${total}`,
    sorts: { recent: "Jugados recientemente", added: "Añadidos recientemente", title: "Título", playtime: "Más jugados" },
  },
};
