// Counted-text helpers of this language's catalogue.
import { numberText } from "../numbers";

export const n = (value: number) => numberText("de-DE", value);
export const one = (count: number) => count === 1;
