import type { Catalogue } from "../types";

export const admin: Catalogue["admin"] = {
  title: "Administración",
};
