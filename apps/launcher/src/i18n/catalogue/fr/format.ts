import type { Catalogue } from "../types";

export const format: Catalogue["format"] = {
  free: "Gratuit",
  hours: (h: string) => `${h}\u00a0h`,
  minutes: (r: string) => `${r}\u00a0min`,
  hoursMinutes: (h: string, r: string) => `${h}\u00a0h ${r}\u00a0min`,
  lessThanMinute: "Moins d’une minute",
  played: (duration: string) => `Temps de jeu\u00a0: ${duration}`,
  playedLessThanMinute: "Temps de jeu\u00a0: moins d’une minute",
  lastPlayedToday: "Dernière partie aujourd’hui",
  lastPlayedYesterday: "Dernière partie hier",
  lastPlayedDaysAgo: (days: string) => `Dernière partie il y a ${days}\u00a0jours`,
  lastPlayedOn: (date: string) => `Dernière partie le ${date}`,
  perSecond: (bytes: string) => `${bytes}/s`,
  lessThanMinuteLeft: "moins d’une minute restante",
  minutesLeft: (m: string) => `${m}\u00a0min restantes`,
  dash: "—",
  bytes: { B: "o", KB: "Ko", MB: "Mo", GB: "Go" },
};
