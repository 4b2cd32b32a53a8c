import { n } from "./count";
import type { Catalogue } from "../types";

export const publishAccess: Catalogue["publishAccess"] = {
  steps: {
    label: (step: string, total: string) => `Paso ${step} de ${total}`,
    name: "Nombre del estudio",
    details: "Página del estudio",
    publish: "Publicación",
  },
  details: {
    title: "Presenta tu estudio",
    intro:
      "Los jugadores y el equipo de Velmarix ven esto en la página de tu estudio. Todo es opcional y puedes cambiarlo más tarde en el Taller.",
    exampleBefore: "La página de tu estudio puede servir de presentación de toda tu actividad, como hace ",
    exampleAfter: ".",
    shortDescription: "Descripción corta",
    shortDescriptionHint: "Una frase sobre ti o tus juegos, 140 caracteres como máximo.",
    linksHeading: "Enlaces",
    linksHint: "Direcciones completas, que empiecen por https://",
    linkInvalid: (kind: string) => `Introduce la dirección de una página de ${kind}, que empiece por https://`,
    save: "Guardar y continuar",
    skip: "Omitir por ahora",
    noRights: "Solo el propietario del estudio puede editar su página.",
  },
  request: {
    title: "Solicitar permiso para publicar juegos",
    intro: "Antes de que un estudio publique su primera build, una persona de Velmarix lo revisa a mano.",
    why: "Las builds aún no se analizan automáticamente: esta revisión protege a los jugadores. Mientras tanto puedes preparar tus juegos en el Taller.",
    button: "Solicitar permiso para publicar",
    later: "Ahora no, abrir el Taller",
  },
  status: {
    heading: "Publicación de juegos",
    none: "Tu estudio aún no puede publicar juegos. Pide permiso: una persona de Velmarix revisa cada estudio a mano.",
    requested: "Una persona está revisando tu solicitud. Recibirás una notificación en cuanto se decida.",
    approved: "Tu estudio puede publicar juegos.",
    rejected: "Tu solicitud fue rechazada. Completa la página de tu estudio y vuelve a pedirlo.",
    revoked: "La publicación está en pausa para tu estudio.",
    reason: (reason: string) => `Motivo: ${reason}`,
    requestedOn: (date: string) => `Solicitado el ${date}`,
    request: "Solicitar permiso para publicar",
    requestAgain: "Volver a pedirlo",
    editPage: "Editar la página de tu estudio",
    localOpen: "La publicación está abierta en este servidor local sea cual sea el estado.",
    ownerOnly: "Solo el propietario del estudio puede pedirlo.",
  },
  notifications: {
    label: "Notificaciones",
    unread: (count: number) => (count === 1 ? "1 notificación sin leer" : `${n(count)} notificaciones sin leer`),
    empty: "Todavía no hay notificaciones.",
    markAllRead: "Marcar todo como leído",
    markRead: "Marcar como leída",
    reason: (reason: string) => `Motivo: ${reason}`,
    kinds: {
      "publish_access.approved": {
        title: "Ya puedes publicar juegos en Velmarix",
        // Without a studio name the sentence names none: it never ends on a gap.
        body: (studio: string) =>
          studio === ""
            ? "Tu estudio ya puede publicar juegos. Abre el Taller para enviar tu primera build."
            : `${studio} ya puede publicar juegos. Abre el Taller para enviar tu primera build.`,
        action: "Abrir el Taller",
      },
      "publish_access.rejected": {
        title: "Se ha rechazado tu solicitud para publicar juegos",
        body: (studio: string) =>
          studio === ""
            ? "El equipo de Velmarix ha rechazado la solicitud de tu estudio. Completa la página de tu estudio y vuelve a solicitarlo."
            : `El equipo de Velmarix ha rechazado la solicitud de ${studio}. Completa la página de tu estudio y vuelve a solicitarlo.`,
        action: "Abrir el Taller",
      },
      "publish_access.revoked": {
        title: "La publicación está en pausa para tu estudio",
        body: (studio: string) =>
          studio === ""
            ? "El equipo de Velmarix ha pausado la publicación de tu estudio."
            : `El equipo de Velmarix ha pausado la publicación de ${studio}.`,
        action: "Abrir el Taller",
      },
    },
  },
};
