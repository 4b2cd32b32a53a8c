import { describe, expect, it } from "vitest";
import { bundle } from "./bundle";
import { LOCALES } from "./locales";

// The value tables of the English catalogue, each beside the labels the
// screens are documented to show for its values, in the same order.
describe("English label tables", () => {
  const t = bundle("en").t;
  const tables: [string, Record<string, unknown>, string[]][] = [
    ["recipe domains", t.labels.RECIPE_DOMAIN_LABELS, ["Code", "Art", "Audio", "Music", "Writing", "Game design", "Voice", "Animation", "Other"]],
    ["recipe levels", t.labels.RECIPE_LEVEL_LABELS, ["Human-made", "AI-assisted", "AI-generated"]],
    ["security badges", t.labels.SECURITY_BADGES, ["Scanned · Verified", "Not scanned · test build", "Scan failed", "Scan pending"]],
    ["game statuses", t.labels.GAME_STATUS_LABELS, ["Draft", "Submitted", "In review", "Changes requested", "Accepted", "Released", "Rejected", "Hidden", "Removed"]],
    ["channels", t.labels.CHANNEL_LABELS, ["Stable", "Demo", "Beta"]],
    ["build statuses", t.labels.BUILD_STATUS_LABELS, ["Uploading", "Processing", "Ready", "Rejected"]],
    ["check statuses", t.labels.CHECK_STATUS_LABELS, ["Pending", "Skipped (local)", "Passed", "Failed"]],
    ["build steps", t.labels.WORKSHOP.buildSteps, ["Uploaded", "Scan", "Launch test", "Ready"]],
    ["checklist", t.labels.WORKSHOP.checklist, ["Build", "Page", "Recipe", "Charter"]],
    ["decision choices", t.labels.CURATION.outcomes, ["Accept", "Request changes", "Reject"]],
    ["decisions taken", t.curation.log.outcomes, ["Accepted", "Changes requested", "Rejected"]],
    ["decision on a game", t.workshop.checklist.outcomes, ["Accepted", "Changes requested", "Rejected"]],
    ["charter signed via", t.curation.file.via, ["Web", "Command line", "Publish token"]],
    ["report reasons", t.labels.REPORT_REASON_LABELS, ["Copy or clone", "Intellectual property", "Malware or suspicious behaviour", "Misleading AI declaration", "Misleading presentation", "Other"]],
    ["session buckets", t.labels.BROWSE.sessionBuckets, ["Under 15 min", "15 to 45 min", "Over 45 min"]],
    ["play modes", t.labels.BROWSE.modes, ["Solo", "Multiplayer"]],
    ["browse sorts", t.store.browse.sorts, ["Newest", "Title", "Price"]],
    ["library sorts", t.ux.library.sorts, ["Recently played", "Recently added", "Title", "Most played"]],
    ["library menu", t.labels.LIBRARY.menu, ["Uninstall", "Open folder", "Verify files", "View store page"]],
    ["campaign channels", t.workshop.campaigns.channels, ["Meta", "Google", "TikTok", "Reddit", "Content creator", "Newsletter", "Other"]],
    ["roles", t.admin.roles, ["Player", "Creator", "Pro", "Curator", "Moderator", "Admin"]],
    ["platforms", t.admin.platforms, ["Windows", "macOS (Apple silicon)", "macOS (Intel)", "Linux"]],
    ["studio roles", t.admin.studios.studioRoles, ["Owner", "Creator, can publish", "Marketing"]],
    ["identity statuses", t.admin.studios.identities, ["Not checked", "Simulated", "Pending", "Verified"]],
    ["acquisitions", t.admin.player.acquisitions, ["Purchase", "Free", "Creator access"]],
    ["install states", t.admin.player.states, ["Installed", "Uninstalled"]],
    ["admin campaign channels", t.admin.campaignChannels, ["Meta", "Google", "TikTok", "Reddit", "Influencer", "Newsletter", "Other"]],
    ["purchase statuses", t.account.statuses, ["Pending", "Paid", "Failed", "Refunded"]],
    ["publish statuses", t.admin.publish.statuses, ["Not requested", "Waiting", "Approved", "Declined", "Revoked"]],
    ["pro statuses", t.admin.pro.statuses, ["Received", "Approved", "Rejected"]],
    ["studio kinds", t.creator.kinds, ["Solo creator", "Studio", "Publisher"]],
  ];

  it.each(tables)("%s", (_name, table, expected) => {
    expect(Object.values(table)).toEqual(expected);
  });

  it("rails: the catalogue's titles, and a note only where one is given", () => {
    expect(Object.values(t.labels.RAILS).map((r) => [r.title, r.note])).toEqual([
      ["Picked this week", "Chosen by Velmarix"],
      ["New", null],
      ["Most played", "Ranked by players"],
      ["Outside your bubble", "A genre you haven't played"],
      ["Demos", null],
    ]);
  });
});

// The Recipe tab names the required parts in a sentence and then lists the
// missing ones by their labels: in every language the two must agree.
describe.each(LOCALES.map((l) => l.code))("required recipe parts in %s", (locale) => {
  const t = bundle(locale).t;
  const required = (["code", "art", "audio"] as const).map((d) => t.labels.RECIPE_DOMAIN_LABELS[d]);

  it.each([
    ["the Recipe tab", t.workshop.recipe.required],
    ["the checklist hint", t.workshop.checklist.hints.recipe],
  ])("%s names each required part by its label", (_where, text) => {
    for (const label of required) expect(text).toContain(label);
  });
});
