// Counted-text helpers of this language's catalogue.
import { numberText } from "../numbers";

export const n = (value: number) => numberText("en-US", value);
export const one = (count: number) => count === 1;
