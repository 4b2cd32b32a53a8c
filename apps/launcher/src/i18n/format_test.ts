import { describe, expect, it } from "vitest";
import { bundle } from "./bundle";

// Intl puts narrow and ordinary no-break spaces in French and German output;
// the tables compare with plain spaces.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, " ");

describe("formatters", () => {
  const en = bundle("en").fmt;
  const fr = bundle("fr").fmt;
  const de = bundle("de").fmt;

  it.each<[number, string]>([
    [0, "0 B"],
    [999, "999 B"],
    [1_500, "2 KB"],
    [999_499, "999 KB"],
    [999_999_999, "1,000 MB"],
    [1_000_000_000, "1.0 GB"],
    [5_000_000_000, "5.0 GB"],
  ])("bytes %d reads %s in English", (n, expected) => {
    expect(en.bytes(n)).toBe(expected);
  });

  it.each([
    ["en", "Installed: 2 GB"],
    ["es", "Installed: 2 GB"],
    ["de", "Installed: 2 GB"],
    ["fr", "Installed\u00a0: 2 GB"],
  ])("joins a label and its value the %s way", (locale, expected) => {
    expect(bundle(locale).fmt.labelled("Installed", "2 GB")).toBe(expected);
  });

  it("uses the French units and decimal comma", () => {
    expect(plain(fr.bytes(1_200_000_000))).toBe("1,2 Go");
    expect(plain(fr.bytes(500))).toBe("500 o");
  });

  it.each<[string, () => string, string]>([
    ["free price, English", () => en.price(0), "Free"],
    ["free price, French", () => fr.price(0), "Gratuit"],
    ["price keeps two decimals", () => en.price(500, "EUR"), "€5.00"],
    ["money drops whole decimals", () => en.money(500, "EUR"), "€5"],
    ["money keeps cents", () => en.money(1999, "EUR"), "€19.99"],
    ["money of zero is not free", () => en.money(0, "EUR"), "€0"],
    ["unknown currency falls back to its code", () => en.price(1234, "E$$"), "E$$ 12.34"],
    ["German price", () => plain(de.price(1250, "EUR")), "12,50 €"],
  ])("%s", (_name, run, expected) => {
    expect(run()).toBe(expected);
  });

  it.each<[number, string]>([
    [0, "Less than a minute"],
    [59, "Less than a minute"],
    [60, "1 min"],
    [3_599, "59 min"],
    [3_600, "1 h"],
    [5_400, "1 h 30 min"],
  ])("duration %d s reads %s", (s, expected) => {
    expect(en.duration(s)).toBe(expected);
  });

  it.each<[number, string]>([
    [0, "Never played"],
    [-5, "Never played"],
    [59, "Played less than a minute"],
    [3_600, "Played 1 h"],
  ])("playtime %d s reads %s", (s, expected) => {
    expect(en.playtime(s)).toBe(expected);
  });

  const now = Date.UTC(2026, 5, 30, 12, 0, 0);
  const daysAgo = (d: number) => new Date(now - d * 86_400_000).toISOString();
  it.each<[string | null, string]>([
    [null, "Never played"],
    [daysAgo(0), "Last played today"],
    [new Date(now + 3_600_000).toISOString(), "Last played today"],
    [daysAgo(1), "Last played yesterday"],
    [daysAgo(29), "Last played 29 days ago"],
    [daysAgo(30), "Last played May 31, 2026"],
  ])("last played %s reads %s", (time, expected) => {
    expect(en.lastPlayed(time, now)).toBe(expected);
  });

  it.each<[number, number | null, string]>([
    [2_500_000, 30, "3 MB/s · less than a minute left"],
    [2_500_000, 61, "3 MB/s · 2 min left"],
    [900, null, "900 B/s"],
  ])("download rate %d B/s with %s s left", (rate, left, expected) => {
    expect(en.downloadRate(rate, left)).toBe(expected);
  });

  it("dates are UTC days and non-dates come back unchanged", () => {
    expect(en.date("2026-03-01T23:30:00-05:00")).toBe("Mar 2, 2026");
    expect(en.date("soon")).toBe("soon");
    expect(en.dateTime("not a date", true)).toBe("not a date");
  });

  it("numbers, percents and padded numbers", () => {
    expect(en.percent(0.425)).toBe("43%");
    expect(en.padNo(7)).toBe("007");
    expect(en.velmarixNo(42)).toBe("VELMARIX No. 042");
    expect(en.batchTitle(3)).toBe("Batch 03");
  });
});

describe("derived labels", () => {
  const en = bundle("en").labels;

  it.each<[Parameters<typeof en.primaryActionLabel>[0], string]>([
    [{ kind: "buy", price: "€5.00" }, "Buy · €5.00"],
    [{ kind: "downloading", percent: 42.9 }, "Downloading · 42%"],
    [{ kind: "downloading", percent: 140 }, "Downloading · 100%"],
    [{ kind: "downloading", percent: -3 }, "Downloading · 0%"],
    [{ kind: "update", size: "1.2 GB" }, "Update · 1.2 GB"],
    [{ kind: "verifying" }, "Verifying…"],
    [{ kind: "add_to_library" }, "Add to library"],
  ])("primary action %j", (action, expected) => {
    expect(en.primaryActionLabel(action)).toBe(expected);
  });

  it("fills prices, statuses and errors", () => {
    expect(en.BROWSE.priceBuckets).toEqual({ free: "Free", lt5: "Under €5", "5to10": "€5 to €10", gt10: "Over €10" });
    expect(en.ERRORS.minimumPrice).toBe("Minimum price is €3, or make it free.");
    expect(en.ERRORS.diskSpace(5, 1.5)).toBe("Not enough disk space: 5 GB needed, 1.5 GB free.");
    expect(en.gameStatusLabel("accepted", "2026-07-01T00:00:00Z")).toBe("Accepted · Releases Jul 1, 2026");
    expect(en.gameStatusLabel("accepted", null)).toBe("Accepted");
    expect(en.CURATION.assignNo(9)).toBe("Assign No. 009");
    expect(en.DOWNLOADS.filesVerified(1200, 1200)).toBe("1,200 of 1,200 files verified");
    expect(en.RAILS.batch.title(4)).toBe("Batch 04");
  });

  it("gives an unsupported locale the English bundle", () => {
    expect(bundle("it")).toBe(bundle("en"));
  });
});

describe("plural forms", () => {
  it.each<[string, number, string]>([
    ["en", 1, "1 game"],
    ["en", 0, "0 games"],
    ["fr", 0, "0 jeu"],
    ["fr", 1, "1 jeu"],
    ["fr", 2, "2 jeux"],
    ["es", 0, "0 juegos"],
    ["de", 1, "1 Spiel"],
  ])("%s results(%d) reads %s", (locale, n, expected) => {
    expect(bundle(locale).t.store.browse.results(n)).toBe(expected);
  });

  it("French uses the singular for exactly one in the few counted texts that say so", () => {
    const fr = bundle("fr").t;
    expect(fr.launcher.workshop.folderSummary(0, "0 o")).toBe("0 fichiers · 0 o");
    expect(fr.launcher.workshop.folderSummary(1, "3 o")).toBe("1 fichier · 3 o");
    expect(fr.launcher.update.downloadsText(0)).toContain("0 téléchargements");
  });
});
