import { n } from "./count";
import type { Catalogue } from "../types";

export const publishAccess: Catalogue["publishAccess"] = {
  steps: {
    label: (step: string, total: string) => `Schritt ${step} von ${total}`,
    name: "Studioname",
    details: "Studioseite",
    publish: "Veröffentlichen",
  },
  details: {
    title: "Stell dein Studio vor",
    intro:
      "Spieler und das Velmarix-Team sehen dies auf deiner Studioseite. Alles hier ist optional, und du kannst es später in der Werkstatt ändern.",
    exampleBefore: "Deine Studioseite kann als Vorstellungsseite deiner gesamten Arbeit dienen, so wie ",
    exampleAfter: " sie nutzt.",
    shortDescription: "Kurzbeschreibung",
    shortDescriptionHint: "Ein Satz über dich oder deine Spiele, höchstens 140 Zeichen.",
    linksHeading: "Links",
    linksHint: "Vollständige Adressen, beginnend mit https://",
    linkInvalid: (kind: string) => `Gib die Adresse einer ${kind}-Seite ein, beginnend mit https://`,
    save: "Speichern und weiter",
    skip: "Vorerst überspringen",
    noRights: "Nur der Inhaber des Studios kann seine Seite bearbeiten.",
  },
  request: {
    title: "Erlaubnis zum Veröffentlichen von Spielen beantragen",
    intro: "Bevor ein Studio seinen ersten Build veröffentlicht, sieht es sich jemand von Velmarix von Hand an.",
    why: "Builds werden noch nicht automatisch geprüft: Diese Prüfung schützt die Spieler. In der Zwischenzeit kannst du deine Spiele in der Werkstatt vorbereiten.",
    button: "Erlaubnis zum Veröffentlichen beantragen",
    later: "Nicht jetzt, Werkstatt öffnen",
  },
  status: {
    heading: "Spiele veröffentlichen",
    none: "Dein Studio kann noch keine Spiele veröffentlichen. Beantrage die Erlaubnis: Jemand von Velmarix prüft jedes Studio von Hand.",
    requested: "Dein Antrag wird von einer Person geprüft. Du bekommst eine Benachrichtigung, sobald entschieden ist.",
    approved: "Dein Studio kann Spiele veröffentlichen.",
    rejected: "Dein Antrag wurde abgelehnt. Vervollständige deine Studioseite und beantrage es erneut.",
    revoked: "Das Veröffentlichen ist für dein Studio ausgesetzt.",
    reason: (reason: string) => `Grund: ${reason}`,
    requestedOn: (date: string) => `Beantragt am ${date}`,
    request: "Erlaubnis zum Veröffentlichen beantragen",
    requestAgain: "Erneut beantragen",
    editPage: "Deine Studioseite bearbeiten",
    localOpen: "Auf diesem lokalen Server ist das Veröffentlichen unabhängig vom Status offen.",
    ownerOnly: "Nur der Inhaber des Studios kann den Antrag stellen.",
  },
  notifications: {
    label: "Benachrichtigungen",
    unread: (count: number) => (count === 1 ? "1 ungelesene Benachrichtigung" : `${n(count)} ungelesene Benachrichtigungen`),
    empty: "Noch keine Benachrichtigungen.",
    markAllRead: "Alle als gelesen markieren",
    markRead: "Als gelesen markieren",
    reason: (reason: string) => `Grund: ${reason}`,
    kinds: {
      "publish_access.approved": {
        title: "Du kannst jetzt Spiele auf Velmarix veröffentlichen",
        // Without a studio name the sentence names none: it never ends on a gap.
        body: (studio: string) =>
          studio === ""
            ? "Dein Studio kann jetzt Spiele veröffentlichen. Öffne die Werkstatt, um deinen ersten Build zu senden."
            : `${studio} kann jetzt Spiele veröffentlichen. Öffne die Werkstatt, um deinen ersten Build zu senden.`,
        action: "Werkstatt öffnen",
      },
      "publish_access.rejected": {
        title: "Deine Anfrage zum Veröffentlichen wurde abgelehnt",
        body: (studio: string) =>
          studio === ""
            ? "Das Velmarix-Team hat die Anfrage deines Studios abgelehnt. Vervollständige deine Studioseite und frag erneut an."
            : `Das Velmarix-Team hat die Anfrage von ${studio} abgelehnt. Vervollständige deine Studioseite und frag erneut an.`,
        action: "Werkstatt öffnen",
      },
      "publish_access.revoked": {
        title: "Das Veröffentlichen ist für dein Studio pausiert",
        body: (studio: string) =>
          studio === ""
            ? "Das Velmarix-Team hat das Veröffentlichen für dein Studio pausiert."
            : `Das Velmarix-Team hat das Veröffentlichen für ${studio} pausiert.`,
        action: "Werkstatt öffnen",
      },
    },
  },
};
