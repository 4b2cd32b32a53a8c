import { startLaunch } from "./splash/launch";

// The document and the stylesheet alone paint the launch screen, and the
// built document adds this script only after that paint. Lighting the launch
// screen comes first; the interface's first render takes longer than a frame,
// so it starts after the next one: an animation frame callback runs just
// before the paint and the task it queues just after it. A page that gets no
// frames (a hidden window) starts by the timer instead.
function afterNextPaint(run: () => void): void {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 250);
}

const element = document.getElementById("root");
if (element) {
  startLaunch(element);
  afterNextPaint(() => void import("./app/start").then(({ start }) => start(element)));
}
