// The built document loads its script only once the launch screen is on the
// screen. A module script in the head is read and run as soon as the document
// is parsed, and the engine paints nothing until it has run: reading the
// whole interface (most of a megabyte) held the launch screen back by about a
// tenth of a second. Instead a small inline script waits for the document's
// load (the stylesheet and the fonts the launch screen uses), two frames, and
// then adds the module script, still fetched in cross-origin mode. A window
// that gets no frames (hidden) loads it by the timer.
//
// Build time only: the Vite build rewrites its document with this.

const MODULE_SCRIPT = /<script type="module" crossorigin src="([^"]+)"><\/script>/g;

export const FALLBACK_MS = 250;

export function loaderScript(src: string): string {
  return (
    `addEventListener("load",()=>{` +
    `let started=false;` +
    `const start=()=>{if(started)return;started=true;` +
    `const s=document.createElement("script");s.type="module";s.crossOrigin="anonymous";s.src=${JSON.stringify(src)};` +
    `document.head.append(s)};` +
    `document.fonts.ready.then(()=>requestAnimationFrame(()=>requestAnimationFrame(()=>setTimeout(start,0))));` +
    `setTimeout(start,${FALLBACK_MS})})`
  );
}

// The document with its one module script replaced by the loader; an error
// when it has none or several, so a build never ships a document that starts
// nothing.
export function deferModuleScript(html: string): string {
  const found = [...html.matchAll(MODULE_SCRIPT)];
  if (found.length !== 1) {
    throw new Error(`the document has ${found.length} module scripts; it must have exactly one`);
  }
  const [tag, src] = [found[0]![0], found[0]![1]!];
  return html.replace(tag, () => `<script>${loaderScript(src)}</script>`);
}
