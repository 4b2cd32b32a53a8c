import type { Catalogue } from "../types";

export const ux: Catalogue["ux"] = {
  searchShortcut: "Suchen (Taste /)",
  backToTop: "Nach oben",
  empty: "Nichts anzuzeigen.",
  search: "Suchen",
  loadMore: "Mehr laden",
  copyLink: "Link kopieren",
  linkCopied: "Link kopiert.",
  copyFailed: "Der Link konnte nicht kopiert werden.",
  notFoundLead: "Diese Seite gibt es nicht.",
  notFoundBrowse: "Alle Spiele durchstöbern",
  searchFor: (text: string) => `Nach „${text}“ suchen`,
  searchEverywhere: (text: string) => `Alle Spiele nach „${text}“ durchsuchen`,
  library: {
    filter: "Deine Spiele filtern",
    sort: "Sortieren nach",
    noMatch: (text: string) => `Kein Spiel passt zu „${text}“.`,
    clearFilter: "Filter zurücksetzen",
    shown: (shown: string, total: string) => `${shown} von ${total}`,
    sorts: { recent: "Zuletzt gespielt", added: "Kürzlich hinzugefügt", title: "Titel", playtime: "Meistgespielt" },
  },
};
