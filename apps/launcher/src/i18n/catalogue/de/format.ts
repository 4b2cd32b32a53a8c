import type { Catalogue } from "../types";

export const format: Catalogue["format"] = {
  free: "Kostenlos",
  hours: (h: string) => `${h} Std.`,
  minutes: (r: string) => `${r} Min.`,
  hoursMinutes: (h: string, r: string) => `${h} Std. ${r} Min.`,
  lessThanMinute: "Weniger als eine Minute",
  played: (duration: string) => `${duration} gespielt`,
  playedLessThanMinute: "Weniger als eine Minute gespielt",
  lastPlayedToday: "Zuletzt heute gespielt",
  lastPlayedYesterday: "Zuletzt gestern gespielt",
  lastPlayedDaysAgo: (days: string) => `Zuletzt vor ${days} Tagen gespielt`,
  lastPlayedOn: (date: string) => `Zuletzt am ${date} gespielt`,
  perSecond: (bytes: string) => `${bytes}/s`,
  lessThanMinuteLeft: "weniger als eine Minute übrig",
  minutesLeft: (m: string) => `noch ${m} Min.`,
  dash: "—",
  bytes: { B: "B", KB: "KB", MB: "MB", GB: "GB" },
};
