import { n } from "./count";
import type { Catalogue } from "../types";

export const publishAccess: Catalogue["publishAccess"] = {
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
        body: (studio: string) => `${studio} ya puede publicar juegos. Abre el Taller para enviar tu primera build.`,
        // When the service names no studio.
        bodyUnnamed: "Tu estudio ya puede publicar juegos. Abre el Taller para enviar tu primera build.",
        action: "Abrir el Taller",
      },
      "publish_access.rejected": {
        title: "Se ha rechazado tu solicitud para publicar juegos",
        body: (studio: string) => `El equipo de Velmarix ha rechazado la solicitud de ${studio}. Completa la página de tu estudio y vuelve a solicitarlo.`,
        // When the service names no studio.
        bodyUnnamed: "El equipo de Velmarix ha rechazado la solicitud de tu estudio. Completa la página de tu estudio y vuelve a solicitarlo.",
        action: "Abrir el Taller",
      },
      "publish_access.revoked": {
        title: "La publicación está en pausa para tu estudio",
        body: (studio: string) => `El equipo de Velmarix ha pausado la publicación de ${studio}.`,
        // When the service names no studio.
        bodyUnnamed: "El equipo de Velmarix ha pausado la publicación de tu estudio.",
        action: "Abrir el Taller",
      },
    },
  },
};
