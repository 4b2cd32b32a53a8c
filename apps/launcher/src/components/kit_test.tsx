// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./button";
import { Dialog } from "./dialog";
import { Field, TextInput } from "./fields";
import { placeList } from "./menu";
import { easingFromToken, parseDuration } from "./motion";
import { readPreference, writePreference } from "./preferences";
import { progressPercent } from "./progress";
import { ExternalLink } from "./external_link";
import { TableWrap } from "./table_wrap";
import { fakeModalDialogs } from "./testing/modal_dialogs";
import { useRenderTarget } from "./testing/render_target";

const target = useRenderTarget(() => localStorage.clear());

describe("button", () => {
  it("ignores clicks while busy and shows the spinner in place of the icon", () => {
    const onClick = vi.fn();
    act(() => target.root.render(<Button busy icon={<svg data-icon />} onClick={onClick}>Save</Button>));
    const button = target.host.querySelector("button")!;
    act(() => button.click());
    expect(onClick).not.toHaveBeenCalled();
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(target.host.querySelector(".vx-spinner")).not.toBeNull();
    expect(target.host.querySelector("[data-icon]")).toBeNull();
    act(() => target.root.render(<Button icon={<svg data-icon />} onClick={onClick}>Save</Button>));
    act(() => target.host.querySelector("button")!.click());
    expect(onClick).toHaveBeenCalledOnce();
  });
});

describe("dialog", () => {
  fakeModalDialogs();
  const escape = () => target.host.querySelector("dialog")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));

  it.each<[string, { busy?: boolean; locked?: boolean }, string | null, number]>([
    ["plain: Escape closes, nothing announced", {}, null, 1],
    ["locked: stays, and is not announced as busy", { locked: true }, null, 0],
    ["busy: stays, announced as busy", { busy: true }, "true", 0],
  ])("%s", (_name, props, ariaBusy, closes) => {
    const onClose = vi.fn();
    act(() => target.root.render(<Dialog open title="T" onClose={onClose} {...props} />));
    expect(target.host.querySelector("dialog")!.getAttribute("aria-busy")).toBe(ariaBusy);
    act(() => escape());
    expect(onClose).toHaveBeenCalledTimes(closes);
  });
});

describe("dialog focus", () => {
  fakeModalDialogs();

  function Screen({ rows, dialog }: { rows: string[]; dialog: "none" | "open" | "closed" }) {
    return (
      <>
        <TableWrap label="Requests">
          <table>
            <tbody>
              {rows.map((row) => (
                <tr key={row}><td><button id={`open-${row}`}>Decide</button></td></tr>
              ))}
            </tbody>
          </table>
        </TableWrap>
        <button id="elsewhere">Elsewhere</button>
        {dialog !== "none" && <Dialog open={dialog === "open"} title="Decide" onClose={() => {}}><input id="inside" /></Dialog>}
      </>
    );
  }
  const focused = () => document.activeElement?.id || document.activeElement?.className;

  it.each<[string, () => void, string]>([
    ["closed", () => target.root.render(<Screen rows={["a", "b"]} dialog="closed" />), "open-a"],
    ["removed with the screen's state", () => target.root.render(<Screen rows={["a", "b"]} dialog="none" />), "open-a"],
    ["removed with the opener's row: the table box", () => target.root.render(<Screen rows={["b"]} dialog="none" />), "vx-table-wrap"],
    [
      "removed after its action focused something else",
      () => {
        document.getElementById("elsewhere")!.focus();
        target.root.render(<Screen rows={["b"]} dialog="none" />);
      },
      "elsewhere",
    ],
  ])("%s", (_name, end, expected) => {
    act(() => target.root.render(<Screen rows={["a", "b"]} dialog="none" />));
    document.getElementById("open-a")!.focus();
    act(() => target.root.render(<Screen rows={["a", "b"]} dialog="open" />));
    document.getElementById("inside")!.focus();
    act(end);
    expect(focused()).toBe(expected);
  });
});

describe("field", () => {
  it("describes its control by hint and error and marks it invalid", () => {
    act(() => target.root.render(<Field id="title" label="Title" hint="Short." error="Required."><TextInput /></Field>));
    const input = target.host.querySelector("input")!;
    expect(input.id).toBe("title");
    expect(input.getAttribute("aria-describedby")).toBe("title-hint title-error");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(target.host.querySelector("#title-error")!.getAttribute("role")).toBe("alert");
  });
});

describe("external link", () => {
  it.each([
    ["https://studio.example/", false, "https://studio.example/"],
    ["http://studio.example/", false, null],
    ["http://localhost:3000/", true, "http://localhost:3000/"],
    ["javascript:alert(1)", true, null],
  ])("%s local=%s", (href, local, expected) => {
    const open = vi.fn();
    act(() => target.root.render(<ExternalLink href={href} local={local} open={open}>site</ExternalLink>));
    const a = target.host.querySelector("a");
    if (expected === null) {
      expect(a).toBeNull();
      return;
    }
    expect(a!.getAttribute("rel")).toBe("noopener noreferrer");
    act(() => a!.click());
    expect(open).toHaveBeenCalledWith(expected);
  });
});

describe("menu placement", () => {
  const view = { width: 1400, height: 900 };
  const list = { width: 200, height: 180 };
  // The button: 36 px square, its right edge at 1300 unless said otherwise.
  const at = (top: number, right = 1300) => ({ top, right, bottom: top + 36 });
  it.each([
    ["below the button's right edge where it fits", at(100), { top: 142, left: 1100 }],
    ["just fitting below", at(900 - 8 - 180 - 6 - 36), { top: 712, left: 1100 }],
    ["above, one pixel short of room below", at(900 - 8 - 180 - 6 - 36 + 1), { top: 485, left: 1100 }],
    ["held inside the left edge", at(100, 150), { top: 142, left: 8 }],
    ["held inside the right edge", at(100, 1420), { top: 142, left: 1192 }],
  ])("%s", (_name, button, expected) => {
    expect(placeList(button, list, view)).toEqual(expected);
  });

  it("in a window too low for it either way, takes the roomier side and stays inside the window", () => {
    const low = { width: 1400, height: 300 };
    expect(placeList(at(200), list, low)).toEqual({ top: 14, left: 1100 });
    expect(placeList(at(40), list, low)).toEqual({ top: 82, left: 1100 });
    expect(placeList(at(20), { width: 200, height: 400 }, low)).toEqual({ top: 8, left: 1100 });
  });
});

describe("utilities", () => {
  it("reads a stored preference only when it is allowed", () => {
    expect(readPreference("view", ["grid", "list"], "grid")).toBe("grid");
    writePreference("view", "list");
    expect(localStorage.getItem("velmarix.pref.view")).toBe("list");
    expect(readPreference("view", ["grid", "list"], "grid")).toBe("list");
    localStorage.setItem("velmarix.pref.view", "table");
    expect(readPreference("view", ["grid", "list"], "grid")).toBe("grid");
  });

  it.each([
    [".9s", 900],
    ["90ms", 90],
    [" 1.5s ", 1500],
    ["0s", 0],
    ["-2s", 0],
    ["fast", 0],
    ["", 0],
  ])("duration %j is %s ms", (text, ms) => {
    expect(parseDuration(text)).toBe(ms);
  });

  it("solves a cubic-bezier token and falls back to ease-out cubic", () => {
    const linear = easingFromToken("cubic-bezier(0, 0, 1, 1)");
    expect(linear(0.3)).toBeCloseTo(0.3, 4);
    const data = easingFromToken("cubic-bezier(.33, 0, .2, 1)");
    expect(data(0)).toBe(0);
    expect(data(1)).toBe(1);
    expect(data(0.5)).toBeGreaterThan(0.5);
    expect(easingFromToken("ease-in")(0.5)).toBeCloseTo(0.875);
  });

  it.each([
    [0.996, 100],
    [0.994, 99],
    [1.7, 100],
    [-0.2, 0],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [null, null],
  ])("progress %s reads %s", (value, percent) => {
    expect(progressPercent(value)).toBe(percent);
  });
});
