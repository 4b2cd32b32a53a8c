import type { Catalogue } from "../types";

export const format: Catalogue["format"] = {
  free: "Gratis",
  hours: (h: string) => `${h} h`,
  minutes: (r: string) => `${r} min`,
  hoursMinutes: (h: string, r: string) => `${h} h ${r} min`,
  lessThanMinute: "Menos de un minuto",
  played: (duration: string) => `Tiempo de juego: ${duration}`,
  playedLessThanMinute: "Tiempo de juego: menos de un minuto",
  lastPlayedToday: "Última partida: hoy",
  lastPlayedYesterday: "Última partida: ayer",
  lastPlayedDaysAgo: (days: string) => `Última partida: hace ${days} días`,
  lastPlayedOn: (date: string) => `Última partida: ${date}`,
  perSecond: (bytes: string) => `${bytes}/s`,
  lessThanMinuteLeft: "queda menos de un minuto",
  minutesLeft: (m: string) => `quedan ${m} min`,
  dash: "—",
  bytes: { B: "B", KB: "KB", MB: "MB", GB: "GB" },
};
