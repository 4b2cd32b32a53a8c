// Stand-ins for the console screens that are not part of the page yet. They
// sit where those screens will, inside the console host provider.
import { EmptyState } from "../components";
import { useBundle } from "../i18n/context";
import { useConsoleHost } from "./hosts";
import type { Route } from "./routes";

function titleOf(route: Route, b: ReturnType<typeof useBundle>): string {
  const nav = b.labels.NAV;
  if (route.name === "showcase") return nav.showcase;
  if (route.name === "browse" || route.name === "game") return nav.browse;
  if (route.name === "library") return nav.library;
  if (route.name.startsWith("workshop.")) return nav.workshop;
  if (route.name.startsWith("curation.")) return nav.curation;
  return b.t.admin.title;
}

export function ConsoleScreen() {
  const host = useConsoleHost();
  const b = useBundle();
  return (
    <div className="cl-page cl-placeholder" data-screen={host.route.name}>
      <h1 className="vx-title">{titleOf(host.route, b)}</h1>
      <EmptyState title={b.t.launcher.placeholder} />
    </div>
  );
}
