export const charts = {
  total: "Total",
  average: "Daily average",
  peak: "Peak",
  peakOn: (value: string, date: string) => `${value} on ${date}`,
  noData: "No data for this period.",
  hint: "Point at a day, or focus the chart and use the arrow keys, to read its value.",
  perDay: (value: string) => `${value}, per day`,
  perPlayer: (value: string) => `${value} per player`,
  activeShare: "Share of installs still active",
  ofBefore: (percent: string) => `${percent} of the step before`,
  glance: "At a glance",
  glanceNote:
    "Within a link, every bar is on the scale of its largest step. The tables below give every figure.",
};
