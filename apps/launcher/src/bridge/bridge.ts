// invoke and subscribe: the page's two ways of talking to the back end.
import { transport } from "./transport";

export const EVENT_LISTEN = "plugin:event|listen";
export const EVENT_UNLISTEN = "plugin:event|unlisten";

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return transport().invoke(command, args ?? {}) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

export interface BridgeEvent<P> {
  event: string;
  id: number;
  payload: P;
}

export async function subscribe<P = unknown>(
  event: string,
  handler: (event: BridgeEvent<P>) => void,
): Promise<() => void> {
  const t = transport();
  const callbackId = t.transformCallback((message) => handler(message as BridgeEvent<P>));
  let eventId: number;
  try {
    eventId = await t.invoke(EVENT_LISTEN, { event, target: { kind: "Any" }, handler: callbackId }) as number;
  } catch (err) {
    t.unregisterCallback(callbackId);
    throw err;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    t.unregisterCallback(callbackId);
    void t.invoke(EVENT_UNLISTEN, { event, eventId }).catch(() => undefined);
  };
}
