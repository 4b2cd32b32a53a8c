// The signature line under the logo: the brand's own sentence, kept in English
// in every language on purpose, as the product's name is. Translators leave it
// as it is; the page marks it as English, so that a screen reader reads it in
// English on a page in another language.
export const SIGNATURE = "Made with AI. Chosen by people.";
