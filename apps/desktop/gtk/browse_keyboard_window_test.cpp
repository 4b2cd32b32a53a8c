// Browse under a real keyboard and mouse in the real window: keys and clicks
// are X events (XTest, sent by velmarix-x-input when the page asks for them
// through the keyboard's xdg-open), so the window's engine delivers them as it
// delivers a user's, with its own timing and its own idea of keyboard focus.
//
// - A result reached with the arrow keys, in the grid and in the list, shows
//   its focus ring: the engine does not count focus the page moves itself as
//   keyboard focus.
// - A filter chip clicked right after fast typing acts on the whole text:
//   the engine may hand the page the click before keys typed ahead of it.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "gtk/testing/local_service_window.hpp"

namespace velmarix::desktop {
namespace {

using testing::failed_checks;
using testing::page_script;

constexpr const char* kBrowse = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
const browse = async (hash, selector) => {
  location.hash = hash;
  return until(() => document.querySelector(selector), 60000);
};

// The question about sharing play data comes first for a new account, and
// holds the focus while it is open.
const dontShare = await until(() => byText("dialog[open] button", "Don't share"), 10000);
if (dontShare) dontShare.click();
await until(() => !document.querySelector("dialog[open]"), 10000);

if (!(await keysArrive())) return JSON.stringify(checks);

// The focus ring of a result reached with the arrow keys, from the search
// field as a user reaches it, with a click.
const centre = (element) => {
  const box = element.getBoundingClientRect();
  return `${Math.round(box.left + box.width / 2)},${Math.round(box.top + box.height / 2)}`;
};
const links = () => [...document.querySelectorAll(".st-results a.vx-card, .st-results a.vx-row-title")];
const ringAfter = async (steps, index) => {
  await input(steps);
  const reached = await until(() => (links().indexOf(document.activeElement) === index ? document.activeElement : null), 10000);
  if (!reached) return { index, focused: document.activeElement && document.activeElement.outerHTML.slice(0, 200) };
  const style = getComputedStyle(reached);
  return { index, outline: `${style.outlineStyle} ${style.outlineWidth}` };
};
const drawn = (ring) => /^solid [2-9]/.test(ring.outline || "");
for (const view of ["grid", "list"]) {
  const shown = await browse(`#/browse?view=${view}`, `.st-results-${view} a`);
  const field = document.getElementById("st-search");
  if (!shown || !field) {
    put(`focus_ring_${view}`, false, pageText());
    continue;
  }
  // The click first, on its own: keys and clicks may reach the page in
  // another order than they were sent. The field may have the focus already
  // (the page hands it on when the screen changes), so only the click's own
  // event says that it arrived, before a key scrolls the page under it.
  field.scrollIntoView({ block: "center" });
  await sleep(500);
  let clicked = false;
  field.addEventListener("click", () => { clicked = true; }, { once: true });
  await input([`click=${centre(field)}`]);
  if (!(await until(() => clicked && document.activeElement === field, 10000))) {
    put(`focus_ring_${view}`, false, { clicked: centre(field), arrived: clicked, focused: document.activeElement && document.activeElement.outerHTML.slice(0, 200) });
    continue;
  }
  const rings = [await ringAfter(["key=Down"], 0), await ringAfter(["key=Right"], 1)];
  put(`focus_ring_${view}`, rings.every(drawn), rings);
}

// A chip clicked right after fast typing.
const first = await browse("#/browse", ".st-results a.vx-card");
const chip = [...document.querySelectorAll(".st-chip-set button")].find((b) => b.textContent.trim() === "Under 15 min");
if (!first || !chip) {
  put("chip_after_typing", false, pageText());
  return JSON.stringify(checks);
}
chip.scrollIntoView({ block: "center" });
const field = document.getElementById("st-search");
const box = chip.getBoundingClientRect();
if (box.top < 0 || box.bottom > innerHeight) {
  put("chip_after_typing", false, { chipOutOfView: [box.top, box.bottom, innerHeight] });
  return JSON.stringify(checks);
}
field.focus();
await input(["type=lantern", `click=${centre(chip)}`]);
const settled = await until(() => (location.hash === "#/browse?q=lantern&session=lt15" ? location.hash : null), 15000);
put("chip_after_typing", settled && field.value === "lantern" && chip.getAttribute("aria-pressed") === "true", {
  hash: location.hash,
  value: field.value,
  pressed: chip.getAttribute("aria-pressed"),
});
return JSON.stringify(checks);
)JS";

TEST(BrowseKeyboardWindowTest, arrow_keys_show_the_ring_and_a_chip_after_fast_typing_takes_the_whole_text) {
  testing::LocalServiceWindow window;
  if (!window.unavailable().empty()) GTEST_SKIP() << window.unavailable();
  window.install_keyboard();
  const testing::ClientRun run = window.start("browse", page_script(kBrowse));
  ASSERT_TRUE(run.report.is_object()) << window.logs("browse");
  for (const char* check : {"signed_in", "keys_arrive", "focus_ring_grid", "focus_ring_list", "chip_after_typing"}) {
    EXPECT_TRUE(run.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(run.report), "") << window.logs("browse");
  EXPECT_EQ(run.status, 0) << window.logs("browse");
}

}  // namespace
}  // namespace velmarix::desktop
