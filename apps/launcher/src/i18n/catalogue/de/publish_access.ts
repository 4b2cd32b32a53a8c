import { n } from "./count";
import type { Catalogue } from "../types";

export const publishAccess: Catalogue["publishAccess"] = {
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
        body: (studio: string) => `${studio} kann jetzt Spiele veröffentlichen. Öffne die Werkstatt, um deinen ersten Build zu senden.`,
        // When the service names no studio.
        bodyUnnamed: "Dein Studio kann jetzt Spiele veröffentlichen. Öffne die Werkstatt, um deinen ersten Build zu senden.",
        action: "Werkstatt öffnen",
      },
      "publish_access.rejected": {
        title: "Deine Anfrage zum Veröffentlichen wurde abgelehnt",
        body: (studio: string) => `Das Velmarix-Team hat die Anfrage von ${studio} abgelehnt. Vervollständige deine Studioseite und frag erneut an.`,
        // When the service names no studio.
        bodyUnnamed: "Das Velmarix-Team hat die Anfrage deines Studios abgelehnt. Vervollständige deine Studioseite und frag erneut an.",
        action: "Werkstatt öffnen",
      },
      "publish_access.revoked": {
        title: "Das Veröffentlichen ist für dein Studio pausiert",
        body: (studio: string) => `Das Velmarix-Team hat das Veröffentlichen für ${studio} pausiert.`,
        // When the service names no studio.
        bodyUnnamed: "Das Velmarix-Team hat das Veröffentlichen für dein Studio pausiert.",
        action: "Werkstatt öffnen",
      },
    },
  },
};
