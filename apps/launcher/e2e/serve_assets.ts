// The page under test, served by the client's own asset code: the C++ build's
// velmarix-serve-assets (apps/desktop/serve) answers over HTTP with the
// look-ups, fallbacks, content types and content security policy of the
// window's scheme, from the web build embedded in it or from a folder.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { API_ORIGIN } from "./fake_api";
import { CONTENT } from "../src/screens/store/testing/api_fixtures";

// VELMARIX_SERVE_ASSETS, or where the default C++ build puts it.
export const SERVE_ASSETS =
  process.env.VELMARIX_SERVE_ASSETS ??
  fileURLToPath(new URL("../../../build/apps/desktop/velmarix-serve-assets", import.meta.url));

export interface RunningServer {
  url: string;
  close(): Promise<void>;
}

export interface ServeOptions {
  /** A web build folder; without it, the build embedded in the tool. */
  root?: string;
  /** The service's API and web addresses, when the page talks to a real one (a local service). */
  service?: { api: string; web: string };
}

// The policy admits the addresses the fake back end and the routed API use,
// and only those: the tool is told them, as a build is told its own.
const ADDRESSES = ["--api", API_ORIGIN, "--web", API_ORIGIN, "--content", CONTENT];

export async function serveAssets(options: ServeOptions = {}): Promise<RunningServer> {
  if (!existsSync(SERVE_ASSETS)) {
    throw new Error(
      `no asset server at ${SERVE_ASSETS}: build it (cmake --build build --target velmarix-serve-assets) ` +
        "or point VELMARIX_SERVE_ASSETS at it",
    );
  }
  const addresses = options.service
    ? ["--api", options.service.api, "--web", options.service.web, "--content", CONTENT]
    : ADDRESSES;
  const args = [...addresses, ...(options.root ? ["--root", options.root] : [])];
  // Its standard input stays open while this process holds it: the tool ends
  // when that closes, so a test run that dies takes the server with it.
  const child = spawn(SERVE_ASSETS, args, { stdio: ["pipe", "pipe", "inherit"] });
  const url = await new Promise<string>((resolve, reject) => {
    let out = "";
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`velmarix-serve-assets ended (${code}) before listening`)));
    child.stdout!.setEncoding("utf8");
    child.stdout!.on("data", (chunk: string) => {
      out += chunk;
      const line = out.split("\n");
      if (line.length > 1) resolve(line[0]!.trim());
    });
  });
  child.removeAllListeners("exit");
  return { url, close: () => stop(child) };
}

function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", () => resolve());
    child.stdin!.end();
  });
}
