import type { Catalogue } from "../types";

export const language: Catalogue["language"] = {
  label: "Sprache",
  changed: (name: string) => `Sprache auf ${name} umgestellt.`,
};
