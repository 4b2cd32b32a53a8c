// Entry of the browser-test bundle: installs the fake back end before the
// page's own script runs. A test may set `window.__velmarixFakeModel` (a
// partial model) in an earlier init script.
import { createFakeBridge, type FakeControl, type FakeModel } from "./fake_bridge";

declare global {
  interface Window {
    __velmarixFake?: FakeControl;
    __velmarixFakeModel?: Partial<FakeModel>;
  }
}

const { transport, control } = createFakeBridge(window.__velmarixFakeModel ?? {});
window.__VELMARIX_IPC__ = transport;
window.__velmarixFake = control;
