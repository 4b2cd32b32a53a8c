// The one place that knows how the page reaches the native back end.
//
// The native window injects `window.__VELMARIX_IPC__` at document start, before
// any script of the page runs. Commands go through `invoke`; events are
// delivered to callbacks registered with `transformCallback`, after the page
// asks for them with the event module's listen command. Tests install a fake
// object under the same name (or through `setTransport`).

export interface NativeTransport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Registers a function the native side may call; answers its id.
  transformCallback(callback: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __VELMARIX_IPC__?: NativeTransport;
  }
}

let override: NativeTransport | null = null;

export function setTransport(transport: NativeTransport | null): void {
  override = transport;
}

export function transport(): NativeTransport {
  const found = override ?? (typeof window !== "undefined" ? window.__VELMARIX_IPC__ : undefined);
  if (!found) throw new Error("The native bridge is not available.");
  return found;
}
