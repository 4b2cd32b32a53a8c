// The interface itself: the language and the React tree. The entry imports
// this once the launch screen has been painted.
import "../schemas/jitless";
import { createRoot } from "react-dom/client";
import { app } from "../bridge/commands";
import { watchFocus } from "../components";
import { setBridgeLocale } from "../bridge/ui_error";
import { LocaleController, type LocaleControllerDeps } from "../i18n/locale_controller";
import { browserStorage } from "../i18n/locales";
import { Root } from "./root";
// Last, so that the one sheet of the build (which the document links, and
// which paints the launch screen) keeps the base styles after the screens'.
import "../styles/index.css";

// The page's locale reaches the back end and the bridge's error translation
// after every change.
function browserDeps(): LocaleControllerDeps {
  return {
    storage: browserStorage(),
    languages: typeof navigator === "undefined" ? undefined : navigator.languages,
    language: typeof navigator === "undefined" ? undefined : navigator.language,
    report: (locale) => {
      setBridgeLocale(locale);
      void app.setInterfaceLocale(locale);
    },
    setDocumentLang: (locale) => {
      if (typeof document !== "undefined") document.documentElement.lang = locale;
    },
  };
}

export function start(element: HTMLElement): void {
  const locales = new LocaleController(browserDeps());
  watchFocus();
  createRoot(element).render(<Root locales={locales} />);
}
