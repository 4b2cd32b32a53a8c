import { describe, expect, it, vi } from "vitest";
import { LocaleController, forcedLocale } from "./locale_controller";
import { LOCALE_STORAGE_KEY, localeAtStart, type StorageLike } from "./locales";

function memoryStorage(initial: Record<string, string> = {}): StorageLike & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (k in data ? data[k]! : null),
    setItem: (k, v) => {
      data[k] = v;
    },
  };
}

const broken: StorageLike = {
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
};

describe("locale at start", () => {
  it.each<[string, StorageLike | null, string[] | undefined, string | undefined, string]>([
    ["first supported browser language", null, ["pt-BR", "fr_CA"], "pt-BR", "fr"],
    ["case and spacing ignored", null, [" EN-gb "], undefined, "en"],
    ["only unsupported languages", null, ["pt-BR", "it", "zh-Hans"], undefined, "en"],
    ["single language when the list is empty", null, [], "de-AT", "de"],
    ["no language at all", null, undefined, undefined, "en"],
    ["stored choice wins over the browser", memoryStorage({ [LOCALE_STORAGE_KEY]: "de" }), ["fr-FR"], "fr-FR", "de"],
    ["unsupported stored choice is ignored", memoryStorage({ [LOCALE_STORAGE_KEY]: "it" }), ["es-MX"], undefined, "es"],
    ["unreadable storage counts as no choice", broken, ["fr"], undefined, "fr"],
  ])("%s", (_name, storage, languages, language, expected) => {
    expect(localeAtStart(storage, languages, language)).toBe(expected);
  });
});

describe("locale controller", () => {
  function make(storage: StorageLike = memoryStorage(), languages = ["en-US"]) {
    const report = vi.fn();
    const setDocumentLang = vi.fn();
    const controller = new LocaleController({ storage, languages, language: undefined, report, setDocumentLang });
    return { controller, report, setDocumentLang, storage };
  }

  it("reports the start locale and sets the document language", () => {
    const { report, setDocumentLang } = make(memoryStorage(), ["es-ES"]);
    expect(report).toHaveBeenCalledWith("es");
    expect(setDocumentLang).toHaveBeenCalledWith("es");
  });

  it("stores a pick and reports it once", () => {
    const storage = memoryStorage();
    const { controller, report } = make(storage);
    report.mockClear();
    controller.pick("fr");
    expect(storage.data[LOCALE_STORAGE_KEY]).toBe("fr");
    expect(controller.locale).toBe("fr");
    expect(report).toHaveBeenCalledExactlyOnceWith("fr");
  });

  it("applies a profile locale without storing it", () => {
    const storage = memoryStorage({ [LOCALE_STORAGE_KEY]: "de" });
    const { controller } = make(storage);
    controller.setForced(forcedLocale(null, "es"));
    expect(controller.locale).toBe("es");
    expect(storage.data[LOCALE_STORAGE_KEY]).toBe("de");
  });

  it("applies a forced value only when it changes, so a later pick stands", () => {
    const { controller } = make();
    controller.setForced("es");
    controller.pick("de");
    controller.setForced("es");
    expect(controller.locale).toBe("de");
    controller.setForced("fr");
    expect(controller.locale).toBe("fr");
  });

  it("prefers the application's forced locale over the profile's", () => {
    expect(forcedLocale("de", "es")).toBe("de");
    expect(forcedLocale(null, "es")).toBe("es");
    expect(forcedLocale(null, null)).toBeNull();
  });

  it("ignores an unsupported forced value", () => {
    const { controller } = make(memoryStorage(), ["fr"]);
    controller.setForced("pt");
    expect(controller.locale).toBe("fr");
  });

  it("keeps working with a storage that throws", () => {
    const { controller } = make(broken, ["de"]);
    controller.pick("es");
    expect(controller.locale).toBe("es");
  });
});
