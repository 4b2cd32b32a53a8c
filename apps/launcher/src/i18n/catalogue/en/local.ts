export const local = {
  label: "LOCAL",
  openingLabel: "OPENING IN PROGRESS",
  openingDetail: "Accounts and games may be reset before launch.",
};
