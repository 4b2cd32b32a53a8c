/*
 * Supplies the JavaScript text for the page's side and the relay's side of the command channel,
 * which talk only through CustomEvents on window carrying JSON text. The page's invoke posts
 * "velmarix:invoke" with a numbered id and waits for a "velmarix:reply" with that id; the relay
 * forwards each invoke to the WebKit message handler and turns its answer or rejection into that
 * reply. Host events reach page callbacks through "velmarix:event", using a handler id from
 * transformCallback.
 */
#include "shell/bridge_scripts.hpp"

namespace velmarix::desktop {

// Running the script a second time leaves the first interface in place; the property is frozen and
// cannot be redefined or replaced.
std::string_view page_bridge_script() {
  return R"JS((() => {
  if (window.__VELMARIX_IPC__) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;
  window.addEventListener("velmarix:reply", (e) => {
    let reply;
    try { reply = JSON.parse(e.detail); } catch { return; }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(reply.value); else waiting.reject(reply.error);
  });
  window.addEventListener("velmarix:event", (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch { return; }
    const callback = callbacks.get(m.handler);
    if (callback) callback(m.message);
  });
  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        window.dispatchEvent(new CustomEvent("velmarix:invoke", { detail: JSON.stringify({ id, cmd, args: args ?? {} }) }));
      });
    },
    transformCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  Object.defineProperty(window, "__VELMARIX_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
})();)JS";
}

// The relay keeps only the id from each request and forwards the detail text untouched; an answer
// that is not JSON text resolves to null, and a rejection's message is parsed as JSON when it can
// be, else passed on as text.
std::string_view relay_script() {
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.velmarix;
  const reply = (r) => window.dispatchEvent(new CustomEvent("velmarix:reply", { detail: JSON.stringify(r) }));
  window.addEventListener("velmarix:invoke", (e) => {
    if (typeof e.detail !== "string") return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch { return; }
    handler.postMessage(e.detail).then(
      // Answers arrive as JSON text, so big numbers and key order survive.
      (value) => {
        let parsed = null;
        try { parsed = typeof value === "string" ? JSON.parse(value) : null; } catch { parsed = null; }
        reply({ id, ok: true, value: parsed });
      },
      (err) => {
        const text = err && err.message !== undefined ? err.message : String(err);
        let error;
        try { error = JSON.parse(text); } catch { error = text; }
        reply({ id, ok: false, error });
      });
  });
})();)JS";
}

// A function body that expects `detail` to be bound by its caller; the page bridge parses it as
// JSON and reads its `handler` and `message` fields.
std::string_view deliver_event_body() {
  return R"JS(window.dispatchEvent(new CustomEvent("velmarix:event", { detail })); return true;)JS";
}

}  // namespace velmarix::desktop
