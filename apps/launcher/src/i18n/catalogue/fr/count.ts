// Counted-text helpers of this language's catalogue.
import { numberText } from "../numbers";

export const n = (value: number) => numberText("fr-FR", value);
// En français, 0 et 1 prennent le singulier.
export const singular = (count: number) => count === 0 || count === 1;
