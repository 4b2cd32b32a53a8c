import type { Catalogue } from "../types";

export const language: Catalogue["language"] = {
  label: "Idioma",
  changed: (name: string) => `Idioma cambiado a ${name}.`,
};
