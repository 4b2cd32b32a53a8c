// The manifest text of the smallest build the service accepts: one empty
// start script. A build needs its launch file, and an empty file has no
// chunks to upload, so a test can declare, finalise and promote it alone.
export function emptyBuildManifest(build: { gameId: string; buildId: string; version: string; createdAt: string }): string {
  return JSON.stringify({
    format: 1,
    game_id: build.gameId,
    build_id: build.buildId,
    platform: "linux-x86_64",
    version: build.version,
    created_at: build.createdAt,
    chunking: { algo: "fastcdc-v2020", min: 65536, avg: 262144, max: 1048576 },
    hash: "blake3",
    compression: "zstd",
    launch: { exe: "run.sh", args: [], cwd: "." },
    install_size: 0,
    download_size: 0,
    chunks: [],
    files: [{ path: "run.sh", size: 0, hash: "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", mode: "exec", parts: [] }],
    symlinks: [],
    mutable: [],
  });
}
