import "./schemas/jitless";
import { createRoot } from "react-dom/client";
import { Root } from "./app/root";
import { browserDeps, LocaleController } from "./i18n/locale_controller";
import { startLaunch } from "./splash/launch";
import "./styles/index.css";

const element = document.getElementById("root");
if (element) {
  startLaunch(element);
  const locales = new LocaleController(browserDeps());
  createRoot(element).render(<Root locales={locales} />);
}
