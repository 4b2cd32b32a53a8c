import { n } from "./count";
import type { Catalogue } from "../types";

export const publishAccess: Catalogue["publishAccess"] = {
  notifications: {
    label: "Notifications",
    unread: (count: number) => (count === 1 ? "1 notification non lue" : `${n(count)} notifications non lues`),
    empty: "Aucune notification pour l’instant.",
    markAllRead: "Tout marquer comme lu",
    markRead: "Marquer comme lu",
    reason: (reason: string) => `Motif\u00a0: ${reason}`,
    kinds: {
      "publish_access.approved": {
        title: "Vous pouvez maintenant publier des jeux sur Velmarix",
        body: (studio: string) => `${studio} peut maintenant publier des jeux. Ouvrez l’Atelier pour envoyer votre premier build.`,
        // When the service names no studio.
        bodyUnnamed: "Votre studio peut maintenant publier des jeux. Ouvrez l’Atelier pour envoyer votre premier build.",
        action: "Ouvrir l’Atelier",
      },
      "publish_access.rejected": {
        title: "Votre demande de publication a été refusée",
        body: (studio: string) => `L’équipe Velmarix a refusé la demande de ${studio}. Complétez la page de votre studio et refaites une demande.`,
        // When the service names no studio.
        bodyUnnamed: "L’équipe Velmarix a refusé la demande de votre studio. Complétez la page de votre studio et refaites une demande.",
        action: "Ouvrir l’Atelier",
      },
      "publish_access.revoked": {
        title: "La publication est suspendue pour votre studio",
        body: (studio: string) => `L’équipe Velmarix a suspendu la publication pour ${studio}.`,
        // When the service names no studio.
        bodyUnnamed: "L’équipe Velmarix a suspendu la publication pour votre studio.",
        action: "Ouvrir l’Atelier",
      },
    },
  },
};
