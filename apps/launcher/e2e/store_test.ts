// The store screens in the browser: Showcase, Browse, the game page and the
// Library, with the game actions and the store dialogs, over fixtures of the
// web API and the fake back end.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeModel } from "../src/bridge/testing/fake_bridge";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { CONTENT } from "../src/screens/store/testing/api_fixtures";
import type { ApiTable } from "./fake_api";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();

function art(label: string, hue: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="600" height="900" viewBox="0 0 600 900">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/>` +
    `<stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,18%)"/></linearGradient></defs>` +
    `<rect width="600" height="900" fill="url(#g)"/><text x="40" y="820" font-size="64" fill="#fff" font-family="sans-serif">${label}</text></svg>`;
}

async function openStore(options: { api?: ApiTable; model?: Partial<FakeModel>; locale?: string; storage?: Record<string, string>; size?: [number, number] } = {}) {
  const session = await harness.open({
    model: { session: signedIn(), ...options.model },
    ...(options.api ? { api: options.api } : {}),
    ...(options.locale ? { locale: options.locale } : {}),
    ...(options.storage ? { storage: options.storage } : {}),
  });
  await session.context.route(CONTENT + "/**", async (route) => {
    const path = new URL(route.request().url()).pathname;
    const hue = [...path].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
    await route.fulfill({ status: 200, contentType: "image/svg+xml", body: art(path.split("/").pop()!.replace(".svg", ""), hue) });
  });
  if (options.size) await session.page.setViewportSize({ width: options.size[0], height: options.size[1] });
  return session;
}

const tracked = (page: Page) => page.evaluate(() => window.__velmarixFake!.model.tracked);

async function noHorizontalOverflow(page: Page) {
  const overflow = await page.evaluate(() => {
    const main = document.getElementById("main")!;
    return { page: document.documentElement.scrollWidth - document.documentElement.clientWidth, main: main.scrollWidth - main.clientWidth };
  });
  expect(overflow).toEqual({ page: 0, main: 0 });
}

describe("showcase", () => {
  it("shows the hero and the rails", async () => {
    const { page } = await openStore();
    await harness.ready(page, "#/");
    await page.waitForSelector(".st-hero");
    await noHorizontalOverflow(page);
    await screenshot(page, "store-showcase");
    console.log(await tracked(page));
  });
});
