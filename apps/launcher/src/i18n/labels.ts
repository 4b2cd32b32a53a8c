// Labels built from a locale's catalogue and formatters, as the screens read them.
import type { Catalogue } from "./catalogue/types";
import type { Formatters } from "./format";

export type PrimaryAction =
  | { kind: "buy"; price: string }
  | { kind: "downloading"; percent: number }
  | { kind: "update"; size: string }
  | { kind: "add_to_library" | "install" | "queued" | "paused" | "verifying" | "play" | "running" | "repair" };

export function makeLabels(t: Catalogue, fmt: Formatters) {
  const l = t.labels;
  const eur = (cents: number) => fmt.money(cents, "EUR");
  const errorMinimumPrice = l.ERRORS.minimumPrice(eur(300));
  return {
    SIGNATURE: l.SIGNATURE,
    NAV: l.NAV,
    GAME_PAGE: l.GAME_PAGE,
    RECIPE_LEVEL_LABELS: l.RECIPE_LEVEL_LABELS,
    RECIPE_DOMAIN_LABELS: l.RECIPE_DOMAIN_LABELS,
    SECONDARY_ACTIONS: l.SECONDARY_ACTIONS,
    LIBRARY: l.LIBRARY,
    DIALOGS: l.DIALOGS,
    REPORT_REASON_LABELS: l.REPORT_REASON_LABELS,
    WORKSHOP: l.WORKSHOP,
    CHANNEL_LABELS: l.CHANNEL_LABELS,
    BUILD_STATUS_LABELS: l.BUILD_STATUS_LABELS,
    CHECK_STATUS_LABELS: l.CHECK_STATUS_LABELS,
    LOCAL_BANNER: t.local.label,
    RAILS: { ...l.RAILS, batch: { title: fmt.batchTitle, note: null } },
    BROWSE: {
      ...l.BROWSE,
      priceBuckets: {
        free: l.BROWSE.priceBuckets.free,
        lt5: l.BROWSE.priceBuckets.lt5(eur(500)),
        "5to10": l.BROWSE.priceBuckets["5to10"](eur(500), eur(1000)),
        gt10: l.BROWSE.priceBuckets.gt10(eur(1000)),
      },
    },
    securityBadge: (status: keyof Catalogue["labels"]["SECURITY_BADGES"]) => l.SECURITY_BADGES[status],
    primaryActionLabel: (action: PrimaryAction): string => {
      switch (action.kind) {
        case "buy":
          return l.PRIMARY_ACTIONS.buy(action.price);
        case "downloading": {
          const whole = Math.min(100, Math.max(0, Math.floor(action.percent)));
          return l.PRIMARY_ACTIONS.downloading(fmt.percent(whole / 100));
        }
        case "update":
          return l.PRIMARY_ACTIONS.update(action.size);
        default:
          return l.PRIMARY_ACTIONS[action.kind];
      }
    },
    DOWNLOADS: {
      ...l.DOWNLOADS,
      filesVerified: (done: number, total: number) => l.DOWNLOADS.filesVerified(fmt.number(done), fmt.number(total)),
    },
    gameStatusLabel: (status: keyof Catalogue["labels"]["GAME_STATUS_LABELS"], releaseAt?: string | null) =>
      status === "accepted" && releaseAt ? l.acceptedReleases(fmt.date(releaseAt)) : l.GAME_STATUS_LABELS[status],
    CURATION: { ...l.CURATION, assignNo: (no: number) => l.CURATION.assignNo(fmt.padNo(no)) },
    ERRORS: {
      ...l.ERRORS,
      minimumPrice: errorMinimumPrice,
      diskSpace: (neededGb: number, freeGb: number) => {
        const gb = ` ${t.format.bytes.GB}`;
        return l.ERRORS.diskSpace(fmt.number(neededGb) + gb, fmt.number(freeGb) + gb);
      },
    },
    ERROR_CODE_MESSAGES: {
      not_found: l.ERRORS.unavailable,
      price_below_minimum: errorMinimumPrice,
      charter_incomplete: l.ERRORS.charterIncomplete,
      reason_required: l.ERRORS.reasonRequired,
      checklist_incomplete: l.ERRORS.checklistIncomplete,
      forbidden: l.ERRORS.forbidden,
      unauthenticated: l.ERRORS.unauthenticated,
      rate_limited: l.ERRORS.rateLimited,
      validation_failed: l.ERRORS.invalidRequest,
      service_busy: t.launcher.native.service_busy,
    } as Record<string, string>,
    formatVelmarixNo: fmt.velmarixNo,
    formatBatchTitle: fmt.batchTitle,
    formatPrice: fmt.price,
    formatBytes: fmt.bytes,
    formatDuration: fmt.duration,
    formatPlaytime: fmt.playtime,
    formatDownloadRate: fmt.downloadRate,
    formatDate: fmt.date,
    formatLastPlayed: fmt.lastPlayed,
  };
}

export type Labels = ReturnType<typeof makeLabels>;
