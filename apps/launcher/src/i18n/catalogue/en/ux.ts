export const ux = {
  searchShortcut: "Search (press /)",
  backToTop: "Back to top",
  copyLink: "Copy link",
  linkCopied: "Link copied.",
  copyFailed: "The link could not be copied.",
  notFoundLead: "This page does not exist.",
  notFoundBrowse: "Browse all games",
  searchFor: (text: string) => `Search for “${text}”`,
  searchEverywhere: (text: string) => `Search all games for “${text}”`,
  library: {
    filter: "Filter your games",
    sort: "Sort by",
    noMatch: (text: string) => `No game matches “${text}”.`,
    clearFilter: "Clear filter",
    shown: (shown: string, total: string) => `${shown} of ${total}`,
    sorts: { recent: "Recently played", added: "Recently added", title: "Title", playtime: "Most played" },
  },
};
