import { describe, expect, it } from "vitest";
import { editingScope, memberRole, rightsFor, type Rights } from "./access";
import { member, workshopGame } from "./testing/fixtures";
import { GAME_STATUSES, type GameStatus, type StudioRole } from "../../schemas/values";

describe("editing scope by status", () => {
  it.each<[GameStatus, string]>([
    ["draft", "all"],
    ["changes_requested", "all"],
    ["accepted", "about_media"],
    ["released", "about_media"],
    ["hidden", "about_media"],
    ["submitted", "review"],
    ["in_review", "review"],
    ["rejected", "none"],
    ["removed", "none"],
  ])("%s: %s", (status, scope) => {
    expect(editingScope(status)).toBe(scope);
  });
});

// What each role may do, in the order of Rights' keys:
// fields, price, about, media, recipe, signCharter, submit, upload.
const Y = true;
const N = false;
const row = (...v: boolean[]): Rights => ({
  fields: v[0]!, price: v[1]!, about: v[2]!, media: v[3]!, recipe: v[4]!, signCharter: v[5]!, submit: v[6]!, upload: v[7]!,
});

describe("scope x role", () => {
  const table: [GameStatus, StudioRole | null, Rights][] = [
    ["draft", "owner", row(Y, Y, Y, Y, Y, Y, Y, Y)],
    ["draft", "developer", row(N, N, N, N, Y, Y, Y, Y)],
    ["draft", "marketing", row(Y, N, Y, Y, Y, N, N, N)],
    ["draft", null, row(N, N, N, N, Y, N, N, N)],
    ["accepted", "owner", row(N, N, Y, N, N, Y, Y, Y)],
    ["accepted", "marketing", row(N, N, Y, N, N, N, N, N)],
    ["released", "owner", row(N, N, Y, Y, N, Y, Y, Y)],
    ["hidden", "marketing", row(N, N, Y, Y, N, N, N, N)],
    ["released", "developer", row(N, N, N, N, N, Y, Y, Y)],
    ["in_review", "owner", row(N, N, N, N, N, Y, Y, Y)],
    ["rejected", "owner", row(N, N, N, N, N, Y, Y, Y)],
  ];
  it.each(table)("%s as %s", (status, role, rights) => {
    expect(rightsFor(status, role)).toEqual(rights);
  });

  it("never offers the price without the other fields", () => {
    for (const status of GAME_STATUSES)
      for (const role of ["owner", "developer", "marketing", null] as const) {
        const r = rightsFor(status, role);
        if (r.price) expect(r.fields).toBe(true);
        if (r.media) expect(r.about).toBe(true);
      }
  });
});

describe("member role", () => {
  it("is the role in the game's studio, none outside it or for an unknown role", () => {
    const game = workshopGame();
    expect(memberRole(member("marketing"), game)).toBe("marketing");
    expect(memberRole(member(null, [{ id: "other", name: "Other", role: "owner" }]), game)).toBeNull();
    expect(memberRole(member("janitor"), game)).toBeNull();
    expect(memberRole(null, game)).toBeNull();
  });
});
