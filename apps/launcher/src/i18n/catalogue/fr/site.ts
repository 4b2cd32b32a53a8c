import type { Catalogue } from "../types";

export const site: Catalogue["site"] = {
  title: "Velmarix",
  description: "Des jeux PC faits avec l’IA, choisis par des humains.",
  skip: "Aller au contenu",
  mainNav: "Principal",
  account: "Compte",
  signedInAs: (name: string) => `Connecté en tant que ${name}`,
  logo: "Accueil de Velmarix",
  home: "Accueil",
  notFoundTitle: "Cette page n’existe pas.",
  notFoundAction: "Retour à la vitrine",
  errorTitle: "Un problème est survenu.",
  errorAction: "Réessayer",
  footer: {
    about: "À propos de Velmarix",
    client: "Télécharger le client Windows",
    events: "Événements",
    forge: "Forge",
  },
};
