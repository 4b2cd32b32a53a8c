// The signature line under the logo: one sentence, the same in every language.
export const SIGNATURE = "Made with AI. Chosen by people.";
