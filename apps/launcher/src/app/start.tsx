// The interface itself: the language and the React tree. The entry imports
// this once the launch screen has been painted.
import "../schemas/jitless";
import { createRoot } from "react-dom/client";
import { browserDeps, LocaleController } from "../i18n/locale_controller";
import { Root } from "./root";
// Last, so that the one sheet of the build (which the document links, and
// which paints the launch screen) keeps the base styles after the screens'.
import "../styles/index.css";

export function start(element: HTMLElement): void {
  const locales = new LocaleController(browserDeps());
  createRoot(element).render(<Root locales={locales} />);
}
