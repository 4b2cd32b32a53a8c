// Which environment banner the page shows, if any: a local build first, then a
// service whose environment differs from the build's, then a service that
// still simulates some of its parts.
import type { AppInfo } from "../bridge/records";
import type { Bundle } from "../i18n/bundle";

export interface ServiceMeta {
  env: string;
  simulated: string[];
}

export interface Banner {
  label: string;
  text: string;
}

export function simulatedLabel(b: Bundle, name: string): string {
  const bricks = b.t.launcher.local.bricks as Record<string, string>;
  return Object.hasOwn(bricks, name) ? bricks[name]! : name;
}

function simulatedLine(b: Bundle, list: readonly string[]): string {
  return list.length ? " " + b.t.launcher.local.simulated(list.map((s) => simulatedLabel(b, s)).join(", ")) : "";
}

export function environmentBanner(b: Bundle, info: AppInfo, meta: ServiceMeta | null): Banner | null {
  if (info.local) return { label: b.t.local.label, text: b.t.launcher.local.detail + simulatedLine(b, info.simulated) };
  if (meta && meta.env !== info.build_env) {
    return { label: b.t.launcher.environment.label(meta.env), text: b.t.launcher.environment.detail + simulatedLine(b, meta.simulated) };
  }
  if (meta && meta.simulated.length) {
    return { label: b.t.local.openingLabel, text: b.t.local.openingDetail + simulatedLine(b, meta.simulated) };
  }
  return null;
}
