import type { Catalogue } from "../types";

export const language: Catalogue["language"] = {
  label: "Langue",
  changed: (name: string) => `Langue changée\u00a0: ${name}.`,
};
