// invoke and subscribe: the page's two ways of talking to the back end, typed
// by the command and event maps of ./surface.
import type { AnswerOf, ArgsOf, Command, EventName, PayloadOf } from "./surface";
import { transport } from "./transport";

export const EVENT_LISTEN = "plugin:event|listen";
export const EVENT_UNLISTEN = "plugin:event|unlisten";

// Commands without arguments may be called without a record.
type ArgsParam<C extends Command> = Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

export type Invoke = <C extends Command>(command: C, ...args: ArgsParam<C>) => Promise<AnswerOf<C>>;

export const invoke: Invoke = (command, ...args) => invokeUntyped(command, args[0] ?? {}) as never;

/** The raw call, for the few places that speak to the transport by a name of their own. */
export function invokeUntyped(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return transport().invoke(command, args);
  } catch (err) {
    return Promise.reject(err);
  }
}

export interface BridgeEvent<P> {
  event: string;
  id: number;
  payload: P;
}

export async function subscribe<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<PayloadOf<E>>) => void,
): Promise<() => void> {
  const t = transport();
  const callbackId = t.transformCallback((message) => handler(message as BridgeEvent<PayloadOf<E>>));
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
