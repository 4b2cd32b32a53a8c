import type { Catalogue } from "../types";

export const ux: Catalogue["ux"] = {
  searchShortcut: "Rechercher (touche /)",
  backToTop: "Retour en haut",
  empty: "Rien à afficher.",
  search: "Rechercher",
  loadMore: "Charger la suite",
  copyLink: "Copier le lien",
  linkCopied: "Lien copié.",
  copyFailed: "Le lien n’a pas pu être copié.",
  notFoundLead: "Cette page n’existe pas.",
  notFoundBrowse: "Explorer tous les jeux",
  searchFor: (text: string) => `Rechercher «\u00a0${text}\u00a0»`,
  searchEverywhere: (text: string) => `Rechercher «\u00a0${text}\u00a0» dans tous les jeux`,
  library: {
    filter: "Filtrer vos jeux",
    sort: "Trier par",
    noMatch: (text: string) => `Aucun jeu ne correspond à «\u00a0${text}\u00a0».`,
    clearFilter: "Effacer le filtre",
    shown: (shown: string, total: string) => `${shown} sur ${total}`,
    sorts: { recent: "Joués récemment", added: "Ajoutés récemment", title: "Titre", playtime: "Les plus joués" },
  },
};
