// The contract between the page and the real back end, checked from the back
// end's side: the headless driver of the C++ back end is started against a
// small fake service, every command of the page's surface is called with its
// example arguments, and every answer and every event the back end produces
// must read through the page's bridge records. (The fake back end of the
// other tests is held to the same records by ./testing/fixtures.ts.)
//
// The driver comes from the C++ build: VELMARIX_APP_DRIVER, or the default
// build folder. Without either the suite is skipped (a web-only run); CI
// builds the driver first and sets the variable.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UiError } from "./records";
import { COMMANDS, EVENTS, type Command } from "./surface";
import { answerProblem, COMMAND_EXAMPLES, payloadProblem } from "./testing/fixtures";

const driverPath =
  process.env.VELMARIX_APP_DRIVER ?? resolve(__dirname, "../../../../build/tools/app-driver/velmarix-app-driver");
const haveDriver = existsSync(driverPath);
if (process.env.VELMARIX_APP_DRIVER && !haveDriver) throw new Error(`no driver at ${driverPath}`);

const GAME = "11111111-1111-4111-8111-111111111111";
const PROFILE = {
  id: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
  email: "player@velmarix.test",
  display_name: null,
  roles: ["player"],
  // One studio with the optional key and one without it.
  studios: [
    { id: "5b1e0c7a-93f4-4d2a-8b61-2f0c9e4d7a11", name: "Forge Folk", role: "owner", publish_access: "granted" },
    { id: "5b1e0c7a-93f4-4d2a-8b61-2f0c9e4d7a12", name: "Second", role: "member" },
  ],
  consent: { analytics: true, ads: false, diagnostics: true },
  locale: "fr",
};

/** The service as far as this run needs it; everything else is a 404 with a service error body. */
function startService(): Promise<http.Server> {
  const answers: Record<string, unknown> = {
    "GET /v1/meta": { env: "local", simulated: [], charter_version: "1", manifest_keys: [] },
    "GET /v1/me": PROFILE,
    "POST /v1/dev/login": { access_token: "a-1", refresh_token: "r-1", expires_in: 3600, user: PROFILE },
    "POST /v1/auth/client/revoke": {},
    "POST /v1/events": {},
    "PUT /v1/me/consent": {},
  };
  const server = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      const key = `${req.method} ${req.url}`;
      const found = key in answers;
      res.writeHead(found ? 200 : 404, { "content-type": "application/json" });
      res.end(JSON.stringify(found ? answers[key] : { error: { code: "not_found", message: "no such thing" } }));
    });
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

interface Line {
  id?: number;
  ok?: boolean;
  value?: unknown;
  event?: string;
  payload?: unknown;
}

class Driver {
  private waiting = new Map<number, (line: Line) => void>();
  private next = 1;
  readonly events: { event: string; payload: unknown }[] = [];
  private child: ChildProcessWithoutNullStreams;

  constructor(api: string, stateDir: string) {
    this.child = spawn(driverPath, ["--api-url", api, "--state-dir", stateDir, "--memory-tokens", "--no-background"], {
      env: { ...process.env, VELMARIX_GAMES_DIR: join(stateDir, "games") },
    });
    createInterface({ input: this.child.stdout }).on("line", (text) => {
      const line = JSON.parse(text) as Line;
      if (line.event !== undefined) this.events.push({ event: line.event, payload: line.payload });
      else if (line.id !== undefined) this.waiting.get(line.id)?.(line);
    });
  }

  send(line: object) {
    this.child.stdin.write(`${JSON.stringify(line)}\n`);
  }

  call(cmd: string, args: unknown): Promise<Line> {
    const id = this.next++;
    return new Promise((done) => {
      this.waiting.set(id, done);
      this.send({ id, cmd, args });
    });
  }

  stop(): Promise<void> {
    return new Promise((done) => {
      this.child.on("exit", () => done());
      this.send({ exit: true });
      this.child.stdin.end();
    });
  }
}

describe.skipIf(!haveDriver)("the real back end speaks the page's records", () => {
  let service: http.Server;
  let driver: Driver;
  let stateDir: string;
  const answers = new Map<Command, Line[]>();

  async function call(command: Command, args: unknown = COMMAND_EXAMPLES[command].args) {
    const line = await driver.call(command, args);
    answers.set(command, [...(answers.get(command) ?? []), line]);
    return line;
  }

  beforeAll(async () => {
    service = await startService();
    stateDir = mkdtempSync(join(tmpdir(), "velmarix-contract-"));
    driver = new Driver(`http://127.0.0.1:${(service.address() as AddressInfo).port}`, stateDir);
    // Signed out first, then through the development sign-in, so both forms
    // of the session and the signed-in paths of the commands are seen.
    await call("app_info");
    await call("session");
    await call("access_token");
    await call("dev_sign_in");
    await call("session");
    driver.send({ link: "velmarix://game/ash-road?claim=Claim_1" });
    driver.send({ pick: stateDir });
    for (const command of COMMANDS) {
      if (command === "sign_out") continue;
      await call(command);
    }
    await call("verify", { gameId: GAME, channel: "stable" });
    await call("installs");
    await call("sign_out");
    await call("session");
  }, 600_000);

  afterAll(async () => {
    await driver?.stop();
    service?.close();
    if (stateDir) rmSync(stateDir, { recursive: true, force: true });
  });

  it("answers every command once per call", () => {
    for (const command of COMMANDS) expect(answers.get(command)?.length ?? 0, command).toBeGreaterThan(0);
  });

  it("writes every success in its command's record", () => {
    const problems: string[] = [];
    for (const [command, lines] of answers) {
      for (const line of lines) {
        if (!line.ok) continue;
        const problem = answerProblem(command, line.value);
        if (problem) problems.push(`${command}: ${problem} in ${JSON.stringify(line.value)}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it("fails with a UiError object or a bridge message", () => {
    const problems: string[] = [];
    for (const [command, lines] of answers) {
      for (const line of lines) {
        if (line.ok || typeof line.value === "string") continue;
        if (!UiError.safeParse(line.value).success) problems.push(`${command}: ${JSON.stringify(line.value)}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it("sends only events the page knows, each in its record", () => {
    const seen = new Set(driver.events.map((e) => e.event));
    for (const name of ["deep-link", "notice", "installs-changed"]) expect(seen.has(name), name).toBe(true);
    const problems: string[] = [];
    for (const { event, payload } of driver.events) {
      if (!(EVENTS as readonly string[]).includes(event)) {
        problems.push(`unknown event ${event}`);
        continue;
      }
      const problem = payloadProblem(event as (typeof EVENTS)[number], payload);
      if (problem) problems.push(`${event}: ${problem} in ${JSON.stringify(payload)}`);
    }
    expect(problems).toEqual([]);
  });
});
