// What the shell hands to the screens it hosts: the store host for the store
// screens and the console host for the workshop, curation and administration.
// Either host's provider also gives its `navigate` to the route links inside.
import { createContext, useContext, type ComponentType, type ReactNode } from "react";
import type { ApiClient } from "../api/client";
import type { InstallStore } from "../stores/install";
import type { Me } from "../bridge/records";
import type { WorkshopGame } from "../schemas/workshop";
import type { StudioRole } from "../schemas/values";
import type { Route, StoreRoute } from "./routes";

export type { ApiClient };

export interface NavigateOptions {
  replace?: boolean;
}

export type Navigate = (route: Route, options?: NavigateOptions) => void;

export interface StoreHost {
  kind: "client";
  api: ApiClient;
  user: Me | null | undefined;
  route: StoreRoute | { name: "library" };
  navigate: Navigate;
  openExternal(address: string): void;
  signIn(): void;
  emit(name: string, props: Record<string, unknown>, ids?: { game_id?: string }): void;
  native: InstallStore;
  webUrl: string;
  /** Whether the service runs locally (the back end's `local`): its plain-http pages may then be opened. */
  local: boolean;
  env: { env: string; simulated: string[] };
}

/** What a game's Builds tab gives the native build upload panel. */
export interface BuildUploadProps {
  game: WorkshopGame;
  role: StudioRole | null;
  /** Reloads the build list and the game. */
  onChange: () => void;
}

export type PublicTarget = { kind: "game"; slug: string } | { kind: "studio"; slug: string };

export interface ConsoleHost {
  kind: "client";
  api: ApiClient;
  user: Me | null | undefined;
  route: Route;
  navigate: Navigate;
  refreshUser(): Promise<void>;
  signIn(): void;
  openPublic(target: PublicTarget): void;
  openExternal(address: string): void;
  webUrl: string;
  env: { env: string | null; simulated: string[] };
  emit(name: string, props: Record<string, unknown>, ids?: { game_id?: string }): void;
  native: { BuildUpload: ComponentType<BuildUploadProps> | null };
}

const StoreContext = createContext<StoreHost | null>(null);
const ConsoleContext = createContext<ConsoleHost | null>(null);
const NavigateContext = createContext<Navigate | null>(null);

export function StoreProvider({ host, children }: { host: StoreHost; children?: ReactNode }) {
  return (
    <StoreContext.Provider value={host}>
      <NavigateContext.Provider value={host.navigate}>{children}</NavigateContext.Provider>
    </StoreContext.Provider>
  );
}

export function ConsoleProvider({ host, children }: { host: ConsoleHost; children?: ReactNode }) {
  return (
    <ConsoleContext.Provider value={host}>
      <NavigateContext.Provider value={host.navigate}>{children}</NavigateContext.Provider>
    </ConsoleContext.Provider>
  );
}

/** The navigate of the host around, or null outside both hosts (the shell's own side panel). */
export function useHostNavigate(): Navigate | null {
  return useContext(NavigateContext);
}

export function useStoreHost(): StoreHost {
  const host = useContext(StoreContext);
  if (!host) throw new Error("Store screens must be rendered inside <StoreProvider host={...}>.");
  return host;
}

export function useConsoleHost(): ConsoleHost {
  const host = useContext(ConsoleContext);
  if (!host) throw new Error("Console screens must be rendered inside <ConsoleProvider host={...}>.");
  return host;
}
