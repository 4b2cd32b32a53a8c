import { n } from "./count";
import type { Catalogue } from "../types";

export const publishAccess: Catalogue["publishAccess"] = {
  steps: {
    label: (step: string, total: string) => `Étape ${step} sur ${total}`,
    name: "Nom du studio",
    details: "Page du studio",
    publish: "Publication",
  },
  details: {
    title: "Présentez votre studio",
    intro:
      "Les joueurs et l’équipe Velmarix voient ceci sur la page de votre studio. Tout est facultatif, et vous pourrez le changer plus tard dans l’Atelier.",
    exampleBefore: "La page de votre studio peut servir de page de présentation de toute votre activité, comme le fait ",
    exampleAfter: ".",
    shortDescription: "Description courte",
    shortDescriptionHint: "Une phrase sur vous ou vos jeux, 140 caractères au plus.",
    linksHeading: "Liens",
    linksHint: "Adresses complètes, commençant par https://",
    linkInvalid: (kind: string) => `Indiquez l’adresse d’une page ${kind}, commençant par https://`,
    save: "Enregistrer et continuer",
    skip: "Passer pour l’instant",
    noRights: "Seul le propriétaire du studio peut modifier sa page.",
  },
  request: {
    title: "Demander l’autorisation de publier des jeux",
    intro: "Avant qu’un studio publie son premier build, une personne de Velmarix l’examine à la main.",
    why: "Les builds ne sont pas encore analysés automatiquement : cet examen protège les joueurs. Vous pouvez préparer vos jeux dans l’Atelier en attendant.",
    button: "Demander l’autorisation de publier",
    later: "Pas maintenant, ouvrir l’Atelier",
  },
  status: {
    heading: "Publication de jeux",
    none: "Votre studio ne peut pas encore publier de jeux. Demandez l’autorisation : une personne de Velmarix examine chaque studio à la main.",
    requested: "Votre demande est examinée par une personne. Vous recevrez une notification dès qu’elle sera tranchée.",
    approved: "Votre studio peut publier des jeux.",
    rejected: "Votre demande a été refusée. Complétez la page de votre studio, puis demandez de nouveau.",
    revoked: "La publication est suspendue pour votre studio.",
    reason: (reason: string) => `Motif : ${reason}`,
    requestedOn: (date: string) => `Demandé le ${date}`,
    request: "Demander l’autorisation de publier",
    requestAgain: "Demander de nouveau",
    editPage: "Modifier la page de votre studio",
    localOpen: "La publication est ouverte sur ce serveur local quel que soit l’état.",
    ownerOnly: "Seul le propriétaire du studio peut faire la demande.",
  },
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
        // Without a studio name the sentence names none: it never ends on a gap.
        body: (studio: string) =>
          studio === ""
            ? "Votre studio peut maintenant publier des jeux. Ouvrez l’Atelier pour envoyer votre premier build."
            : `${studio} peut maintenant publier des jeux. Ouvrez l’Atelier pour envoyer votre premier build.`,
        action: "Ouvrir l’Atelier",
      },
      "publish_access.rejected": {
        title: "Votre demande de publication a été refusée",
        body: (studio: string) =>
          studio === ""
            ? "L’équipe Velmarix a refusé la demande de votre studio. Complétez la page de votre studio et refaites une demande."
            : `L’équipe Velmarix a refusé la demande de ${studio}. Complétez la page de votre studio et refaites une demande.`,
        action: "Ouvrir l’Atelier",
      },
      "publish_access.revoked": {
        title: "La publication est suspendue pour votre studio",
        body: (studio: string) =>
          studio === ""
            ? "L’équipe Velmarix a suspendu la publication pour votre studio."
            : `L’équipe Velmarix a suspendu la publication pour ${studio}.`,
        action: "Ouvrir l’Atelier",
      },
    },
  },
};
