// A freshly seeded local service for the web tests: the built
// `velmarix-local-service` on free ports with a temporary data folder, ended
// and removed by `stop`. Tests that need it skip when it is not built;
// scripts/test.sh builds it first and sets VELMARIX_LOCAL_SERVICE_EXE, and
// then a missing executable is a failure, not a skip.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const REPO = fileURLToPath(new URL("../../../../../", import.meta.url));

export const LOCAL_SERVICE_EXE =
  process.env.VELMARIX_LOCAL_SERVICE_EXE ??
  join(resolve(REPO, process.env.VELMARIX_BUILD_DIR ?? "build"), "tools/local-service/velmarix-local-service");

/** Whether the service is built; throws when CI named an executable that is not there. */
export function localServicePresent(suite: string): boolean {
  const present = existsSync(LOCAL_SERVICE_EXE);
  if (!present && process.env.VELMARIX_LOCAL_SERVICE_EXE) throw new Error(`no local service at ${LOCAL_SERVICE_EXE}`);
  if (!present) console.warn(`${suite} skipped: build ${LOCAL_SERVICE_EXE} first`);
  return present;
}

export interface LocalService {
  child: ChildProcess;
  dataDir: string;
  /** The web API's base address, e.g. http://127.0.0.1:40123. */
  apiBase: string;
  /** The web host's base address (sign-in page, media, short links). */
  webBase: string;
  stop(): Promise<void>;
}

export async function startLocalService(options: { staffPassword: string; prefix?: string }): Promise<LocalService> {
  const dataDir = mkdtempSync(join(tmpdir(), options.prefix ?? "velmarix-local-"));
  const child = spawn(LOCAL_SERVICE_EXE, ["--data-dir", dataDir, "--api-port", "0", "--web-port", "0"], {
    env: { ...process.env, VELMARIX_LOCAL_STAFF_PASSWORD: options.staffPassword },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  let exited = false;
  const ended = new Promise<void>((done) => child.on("exit", () => ((exited = true), done())));
  const [apiBase, webBase] = await new Promise<[string, string]>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`the local service did not start:\n${output}`)), 300_000);
    const read = (chunk: Buffer) => {
      output += chunk.toString();
      const found = /API on (http:\/\/[^\s,]+), web on (http:\/\/[^\s,]+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        done([found[1]!, found[2]!]);
      }
    };
    child.stdout!.on("data", read);
    child.stderr!.on("data", read);
    child.on("exit", (code) => fail(new Error(`the local service ended (${code}):\n${output}`)));
  });
  return {
    child,
    dataDir,
    apiBase,
    webBase,
    async stop() {
      if (!exited) {
        child.kill("SIGTERM");
        await ended;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
