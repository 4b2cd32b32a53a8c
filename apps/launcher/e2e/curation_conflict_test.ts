// A curator who belongs to the studio of a submitted game, in the browser: the
// service refuses to start the review, so the game is still "submitted"; the
// file says the curator is in conflict, and the page shows why nothing can be
// decided before anything is tried.
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import { curationFile, GAME_ID } from "../src/screens/curation/testing/fixtures";
import { useHarness } from "./harness";

const harness = useHarness();
const FILE = `/v1/curation/games/${GAME_ID}`;

describe("curation file of a curator in conflict", () => {
  it.each(["submitted", "in_review"])("shows the conflict notice and a disabled form while the game is %s", async (status) => {
    const session = await harness.open({
      model: { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "curator"] } }) },
      api: {
        [`POST ${FILE}/review`]: {
          status: 403,
          body: { error: { code: "conflict_of_interest", message: "a member of the game's studio cannot decide on it" } },
        },
        [`GET ${FILE}`]: { body: curationFile(status, { conflict_of_interest: true }) },
      },
    });
    // The refused review start is logged by the web view; it is the case under test.
    const problems = session.problems;
    const push = problems.push.bind(problems);
    problems.push = (...items: string[]) => push(...items.filter((p) => !/status of 403/.test(p)));
    const { page, api } = session;
    await harness.ready(page, `#/curation/${GAME_ID}`);
    await page.waitForSelector(".cu-aside form");
    const aside = await page.textContent(".cu-aside");
    expect(aside).toContain("You are a member of the studio of this game. Another curator has to decide.");
    expect(aside).not.toContain("This game is not in review.");
    expect(await page.isDisabled(".cu-aside button[type=submit]")).toBe(true);
    expect(await page.isDisabled("#cu-reason")).toBe(true);
    expect(await page.locator(".cu-aside input[type=radio]:enabled").count()).toBe(0);
    expect(api.calls.map((c) => c.key).filter((k) => k.includes("/curation/"))).toEqual([`POST ${FILE}/review`, `GET ${FILE}`]);
  });
});
