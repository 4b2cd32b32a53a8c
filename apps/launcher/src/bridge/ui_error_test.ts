import { describe, expect, it } from "vitest";
import { bundle } from "../i18n/bundle";
import { LocalizedError, errorText, isUiError, localizeFailure, setBridgeLocale, translateUiError } from "./ui_error";

describe("translateUiError", () => {
  const en = bundle("en");
  const cases: Array<[string, { code: string; text: string; params?: Record<string, unknown> }, string]> = [
    [
      "no_space formats both sizes and ignores the back end's text",
      { code: "no_space", text: "disk full", params: { needed_bytes: 5_000_000_000, free_bytes: 1_200_000_000 } },
      "Not enough disk space. 5.0 GB needed, 1.2 GB free.",
    ],
    ["no_space without params reads zeros", { code: "no_space", text: "x" }, "Not enough disk space. 0 B needed, 0 B free."],
    ["files_verified repeats the count", { code: "files_verified", text: "x", params: { count: 12 } }, "12 of 12 files verified"],
    [
      "game_crashed takes the title and exit code",
      { code: "game_crashed", text: "x", params: { title: "Ash Road", exit_code: 3 } },
      "Ash Road closed unexpectedly (exit code 3).",
    ],
    ["game_crashed without a title", { code: "game_crashed", text: "x", params: { exit_code: 1 } }, " closed unexpectedly (exit code 1)."],
    [
      "an exit code is a plain number, as the back end's text parameter carries it",
      { code: "game_crashed", text: "x", params: { exit_code: "3221225477", title: "Ash Road" } },
      "Ash Road closed unexpectedly (exit code 3221225477).",
    ],
    ["a negative exit code keeps its sign", { code: "game_crashed", text: "x", params: { exit_code: "-1073741819" } }, " closed unexpectedly (exit code -1073741819)."],
    ["params written as text are read as numbers", { code: "files_verified", text: "x", params: { count: "1200" } }, "1,200 of 1,200 files verified"],
    [
      "push_cancelled_uploaded names the build",
      { code: "push_cancelled_uploaded", text: "x", params: { build_id: "b-7" } },
      "Upload cancelled before the build was put on its channel. Build b-7 is uploaded and ready, but not on the channel.",
    ],
    [
      "folder_has_link names the path",
      { code: "folder_has_link", text: "x", params: { path: "data/link" } },
      "This folder contains a link or junction (data/link). A build cannot contain links: copy the files instead.",
    ],
    [
      "record_too_large names the record",
      { code: "record_too_large", text: "x", params: { record: "installed.json" } },
      "This game's install record (installed.json) is too large to be read. Repair the game to write it again.",
    ],
    [
      "record_unreadable names the record",
      { code: "record_unreadable", text: "x", params: { record: "pending.json" } },
      "This game's install record (pending.json) cannot be read. Repair the game to write it again.",
    ],
    [
      "staging_renamed names the file",
      { code: "staging_renamed", text: "x", params: { path: "bin/game.exe" } },
      "A file being installed (bin/game.exe) was given another name during the install, so it was not used. Try again to download it afresh.",
    ],
    [
      "update_refused gives the folder's reason",
      { code: "update_refused", text: "x", params: { reason: "a folder stands at .velmarix/installed.json.tmp" } },
      "The update was not installed: a folder stands at .velmarix/installed.json.tmp",
    ],
    [
      "install_refused gives the folder's reason",
      { code: "install_refused", text: "x", params: { reason: "another game is installed in this folder" } },
      "The game was not installed: another game is installed in this folder",
    ],
    [
      "repair_refused gives the folder's reason",
      { code: "repair_refused", text: "x", params: { reason: "the .velmarix folder was replaced by a link" } },
      "The game was not repaired: the .velmarix folder was replaced by a link",
    ],
    ["a known plain code uses the catalogue", { code: "busy", text: "busy (en)" }, "Wait for the current operation to finish."],
    ["other shows the back end's text", { code: "other", text: "disk exploded" }, "disk exploded"],
    ["an unknown code shows the back end's text", { code: "brand_new", text: "Something new." }, "Something new."],
    ["a prototype name is not a catalogue entry", { code: "constructor", text: "Raw text." }, "Raw text."],
  ];
  it.each(cases)("%s", (_name, error, expected) => {
    expect(translateUiError(en, error)).toBe(expected);
  });

  it("shows an exit code without the language's grouping", () => {
    expect(translateUiError(bundle("de"), { code: "game_crashed", text: "x", params: { exit_code: "3221225477", title: "A" } })).toContain("3221225477");
  });

  // The failed starts the launch sends under "other", as it sends them.
  const refused = { code: "other", text: "The game could not be started: Permission denied", params: { detail: "Permission denied", reason: "start_failed" } };
  const raised = {
    code: "other",
    text: "This game asks for administrator rights. Velmarix never runs games as administrator.",
    params: { reason: "needs_admin" },
  };
  const noexec = {
    code: "other",
    text:
      "The game could not be started: the drive that holds it (/media/games) does not let programs run from it (it is mounted with noexec). Move the game to another drive, or mount this one without noexec.",
    params: { reason: "noexec_drive", drive: "/media/games" },
  };
  it.each<[string, typeof refused | typeof raised | typeof noexec, string]>([
    ["en", noexec, noexec.text],
    [
      "de",
      noexec,
      "Das Spiel konnte nicht gestartet werden: Das Laufwerk, auf dem es liegt (/media/games), erlaubt keine Programme (es ist mit noexec eingehängt). Verschiebe das Spiel auf ein anderes Laufwerk oder hänge dieses ohne noexec ein.",
    ],
    ["en", refused, "The game could not be started: Permission denied"],
    ["de", refused, "Das Spiel konnte nicht gestartet werden: Permission denied"],
    ["fr", refused, "Le jeu n’a pas pu être lancé\u00a0: Permission denied"],
    ["es", refused, "No se pudo iniciar el juego: Permission denied"],
    ["en", raised, "This game asks for administrator rights. Velmarix never runs games as administrator."],
    ["de", raised, "Dieses Spiel verlangt Administratorrechte. Velmarix startet Spiele nie als Administrator."],
  ])("a failed start reads in %s: %j", (locale, error, expected) => {
    expect(translateUiError(bundle(locale), error)).toBe(expected);
  });

  // A common cause is worded in the interface's language; the system's text
  // stands for any other.
  const because = (cause: unknown, detail: string) => ({
    code: "other", text: `The game could not be started: ${detail}`, params: { detail, reason: "start_failed", cause },
  });
  it.each<[string, ReturnType<typeof because>, string]>([
    ["de", because("no_permission", "Permission denied"), "Das Spiel konnte nicht gestartet werden: keine Berechtigung"],
    ["de", because("missing", "No such file or directory"), "Das Spiel konnte nicht gestartet werden: eine benötigte Datei fehlt"],
    ["de", because("not_program", "Exec format error"), "Das Spiel konnte nicht gestartet werden: sein Programm kann auf diesem Computer nicht laufen"],
    ["fr", because("no_permission", "Permission denied"), "Le jeu n’a pas pu être lancé\u00a0: permission refusée"],
    ["es", because("missing", "No such file or directory"), "No se pudo iniciar el juego: falta un archivo necesario"],
    ["en", because("not_program", "Exec format error"), "The game could not be started: its program is not one this computer can run"],
    ["de", because("brand_new", "Argument list too long"), "Das Spiel konnte nicht gestartet werden: Argument list too long"],
    ["de", because("constructor", "Argument list too long"), "Das Spiel konnte nicht gestartet werden: Argument list too long"],
    ["de", because(13, "Permission denied"), "Das Spiel konnte nicht gestartet werden: Permission denied"],
  ])("a start refused for a cause reads in %s: %j", (locale, error, expected) => {
    expect(translateUiError(bundle(locale), error)).toBe(expected);
  });

  it("other with a reason it does not know shows the back end's text", () => {
    expect(translateUiError(bundle("de"), { code: "other", text: "disk exploded", params: { reason: "brand_new" } })).toBe("disk exploded");
  });

  it("uses the bundle's language and units", () => {
    expect(
      translateUiError(bundle("fr"), { code: "no_space", text: "x", params: { needed_bytes: 5e9, free_bytes: 1.2e9 } }),
    ).toBe("Espace disque insuffisant. 5,0 Go nécessaires, 1,2 Go libres.");
  });
});

describe("failure texts", () => {
  it.each([
    [{ code: "a", text: "b" }, true],
    [{ code: "a" }, false],
    [{ code: 1, text: "b" }, false],
    ["text", false],
    [null, false],
  ])("isUiError(%j) is %s", (value, expected) => {
    expect(isUiError(value)).toBe(expected);
  });

  it("reads a UiError, an error object and anything else", () => {
    const en = bundle("en");
    expect(errorText(en, { code: "offline", text: "x" })).toBe("Can't reach Velmarix. Your installed games still work.");
    expect(errorText(en, new Error("boom"))).toBe("boom");
    expect(errorText(en, 42)).toBe("42");
  });

  it("localizes UiErrors in the bridge's locale and passes other failures on", () => {
    setBridgeLocale("de");
    try {
      const localized = localizeFailure({ code: "busy", text: "busy" });
      expect(localized).toBeInstanceOf(LocalizedError);
      expect((localized as Error).name).toBe("LocalizedError");
      expect((localized as Error).message).toBe(bundle("de").t.launcher.native.busy);
      const shellRefusal = new Error("command nope not found");
      expect(localizeFailure(shellRefusal)).toBe(shellRefusal);
    } finally {
      setBridgeLocale("en");
    }
  });
});
