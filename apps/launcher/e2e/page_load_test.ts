import { afterEach, beforeAll, afterAll, describe, expect, it } from "vitest";
import { collectProblems, openSession, type BrowserSession } from "./browser";
import { serveDist, type RunningServer } from "./asset_server";
import { fileURLToPath } from "node:url";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
let server: RunningServer;
let session: BrowserSession | undefined;

beforeAll(async () => {
  server = await serveDist(dist);
});
afterAll(async () => server.close());
afterEach(async () => {
  if (!session) return;
  const problems = await collectProblems(session);
  await session.close();
  session = undefined;
  expect(problems).toEqual([]);
});

describe("built page", () => {
  it("loads under the content security policy", async () => {
    session = await openSession();
    const response = await session.page.goto(server.url + "/");
    expect(response?.headers()["content-security-policy"]).toContain("script-src 'self' 'sha256-");
    await session.page.waitForSelector("#root > *");
  });
});
