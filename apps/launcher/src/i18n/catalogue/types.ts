import type { en } from "./en";

// Every locale has exactly the shape of the English catalogue.
export type Catalogue = typeof en;
