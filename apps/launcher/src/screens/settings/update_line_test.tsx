// @vitest-environment jsdom
// The settings page's update line for every status, fed the back end's own
// answers (the shared examples, flat snapshots sent as JSON text).
import { act } from "react";
import { expect, it } from "vitest";
import type { UpdateSnapshot } from "../../bridge/records";
import { createFakeBridge } from "../../bridge/testing/fake_bridge";
import { exampleAnswer } from "../../bridge/testing/fixtures";
import { setTransport } from "../../bridge/transport";
import { useUpdateState } from "../../stores/update";
import { UpdateLine } from "./update_line";
import { useRenderTarget } from "../../components/testing/render_target";

const target = useRenderTarget(() => setTransport(null));

function Line() {
  return <UpdateLine state={useUpdateState()} />;
}

// example of client_update_state, the lines, the button (and whether it is busy)
it.each<[string, string[], string | null]>([
  ["disabled", ["This build does not update itself. Download a new version from the site."], null],
  ["disabled_not_own_folder", ["This build does not update itself. Download a new version from the site.", "Velmarix updates itself only in the folder its download unpacked, with nothing else in it. This copy runs from /home/ada/.local/bin, so it does not update itself."], null],
  ["disabled_folder_unchangeable", ["Velmarix cannot update itself: it is not allowed to change its folder /opt/velmarix. Update Velmarix the same way you installed it."], null],
  ["disabled_marker_too_large", ["This build does not update itself. Download a new version from the site.", "The .velmarix-client marker in this copy's folder is too large to be read, so Velmarix cannot tell which files there are its own and does not update itself."], null],
  ["idle", ["Not checked yet."], "Check for updates"],
  ["checking", ["Checking for a new version…"], "Check for updates (busy)"],
  ["up_to_date", ["Velmarix is up to date."], "Check for updates"],
  ["downloading_unknown_size", ["Downloading Velmarix 0.3.0"], "Check for updates (busy)"],
  ["downloading", ["Downloading Velmarix 0.3.0 42%"], "Check for updates (busy)"],
  ["ready", ["Velmarix 0.3.0 is ready. Restart to finish the update."], "Restart now"],
  ["failed", ["Could not check for a new version. Velmarix will try again later.", "The update server could not be reached."], "Check for updates"],
  // A put-back is one sentence in the page's language, without the back end's English one.
  ["failed_did_not_start", ["The update to Velmarix 0.3.0 did not start, so Velmarix went back to version 0.2.3. Version 0.3.0 is not tried again for a day."], "Check for updates"],
  ["failed_could_not_replace", ["The update to Velmarix 0.3.0 started but could not replace this copy's files, so Velmarix went back to version 0.2.3. Version 0.3.0 is not tried again for a day."], "Check for updates"],
  ["installing", ["Installing Velmarix 0.3.0"], "Check for updates"],
])("%s", async (name, lines, button) => {
  const fake = createFakeBridge({ update: exampleAnswer<UpdateSnapshot>("client_update_state", name) });
  setTransport(fake.transport);
  await act(async () => target.root.render(<Line />));
  await act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
  expect([...target.host.querySelectorAll(".cl-update-line p")].map((p) => p.textContent)).toEqual(lines);
  const b = target.host.querySelector(".cl-update-line button");
  expect(b ? b.textContent + (b.getAttribute("aria-busy") === "true" ? " (busy)" : "") : null).toBe(button);
});
