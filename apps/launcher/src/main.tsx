import { startLaunch } from "./splash/launch";

// The document and the stylesheet alone paint the launch screen. Evaluating
// the interface's code (most of the script) before that paint would hold it
// back, so the interface starts after the first frame: an animation frame
// callback runs just before the paint and the task it queues just after it.
// A page that gets no frames (a hidden window) starts by the timer instead.
function afterFirstPaint(run: () => void): void {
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
  afterFirstPaint(() => void import("./app/start").then(({ start }) => start(element)));
}
