// Downloads and publishing: a channel's build, the signed manifest envelope,
// upload addresses, declaring, finalizing and promoting a build, and the
// page's copy of the manifest record.
import { z } from "zod";
import { count, hash, headersMap, id, lowercaseUuid, nonEmpty, positiveInt, text, time } from "./fields";
import { BuildState, Channel, CheckStatus, GameStatus, Platform } from "./values";

export const ChannelBuildQuery = z.object({ platform: Platform.optional() });

export const ChannelBuild = z.object({
  build_id: id, version: z.string(), manifest_id: hash, download_size: count, install_size: count, scan_status: CheckStatus,
});
export type ChannelBuild = z.infer<typeof ChannelBuild>;

export const Envelope = z.object({ manifest: text(2), signature: nonEmpty, key_id: nonEmpty });
export type Envelope = z.infer<typeof Envelope>;

export const HashList = z.object({ hashes: z.array(hash).min(1).max(500) });

export const SignedUrls = z.object({
  urls: z.record(z.string(), z.string()),
  expires_at: time,
  upload_headers: headersMap.optional(),
});
export type SignedUrls = z.infer<typeof SignedUrls>;

export const PublishGame = z.object({ id, slug: z.string(), title: z.string(), status: GameStatus, studio_id: id });
export type PublishGame = z.infer<typeof PublishGame>;

export const CharterAcceptance = z.object({
  version: nonEmpty,
  commitments: z.array(z.literal(true, "every commitment must be accepted")).length(7, "every commitment must be accepted"),
});
export type CharterAcceptance = z.infer<typeof CharterAcceptance>;

export const Tool = z.object({ name: nonEmpty, version: nonEmpty, os: nonEmpty });
export type Tool = z.infer<typeof Tool>;

export const DeclareRequest = z.object({ channel: Channel, manifest: text(2), charter: CharterAcceptance, tool: Tool });
export type DeclareRequest = z.infer<typeof DeclareRequest>;

export const Declared = z.object({ build_id: id, status: BuildState, missing: z.array(hash) });
export type Declared = z.infer<typeof Declared>;

export const BuildSteps = z.object({ uploaded: CheckStatus, scan: CheckStatus, launch_test: CheckStatus, ready: CheckStatus });
export type BuildSteps = z.infer<typeof BuildSteps>;

export const BuildStatus = z.object({
  build_id: id, status: BuildState, steps: BuildSteps, scan_status: CheckStatus, manifest_id: hash, missing: z.array(hash),
});
export type BuildStatus = z.infer<typeof BuildStatus>;

export const FinalizeResult = z.object({
  build_id: id, status: z.enum(["ready", "processing"]), scan_status: CheckStatus, manifest_id: hash,
});
export type FinalizeResult = z.infer<typeof FinalizeResult>;

export const PromoteBody = z.object({ channel: Channel });
export const Promotion = z.object({ channel: Channel, build_id: id, previous_build_id: id.nullable() });
export type Promotion = z.infer<typeof Promotion>;

const MAX_SAFE = Number.MAX_SAFE_INTEGER;

/** The page's copy of the format-1 manifest record; the back end is what reads manifests. */
export const Manifest = z.object({
  format: z.literal(1),
  game_id: lowercaseUuid,
  build_id: lowercaseUuid,
  platform: Platform,
  version: nonEmpty,
  created_at: nonEmpty,
  chunking: z.object({ algo: z.literal("fastcdc-v2020"), min: positiveInt, avg: positiveInt, max: positiveInt }),
  hash: z.literal("blake3"),
  compression: z.literal("zstd"),
  launch: z.object({ exe: nonEmpty, args: z.array(z.string()).default([]), cwd: nonEmpty.default(".") }),
  install_size: count.max(MAX_SAFE),
  download_size: count.max(MAX_SAFE),
  chunks: z.array(z.object({ hash, size: positiveInt.max(16_777_216), stored_size: positiveInt })),
  files: z.array(
    z.object({
      path: nonEmpty,
      size: count.max(MAX_SAFE),
      hash,
      mode: z.enum(["file", "exec"]).default("file"),
      parts: z.array(z.object({ chunk: count, offset: count.max(MAX_SAFE), len: positiveInt })),
    }),
  ),
  symlinks: z.array(z.object({ path: z.string(), target: z.string() })).default([]),
  mutable: z.array(z.string()).max(256).default([]),
});
export type Manifest = z.infer<typeof Manifest>;
