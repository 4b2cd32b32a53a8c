import { n, one } from "./count";

export const publishAccess = {
  notifications: {
    label: "Notifications",
    unread: (count: number) => (one(count) ? "1 unread notification" : `${n(count)} unread notifications`),
    empty: "No notification yet.",
    markAllRead: "Mark all as read",
    markRead: "Mark as read",
    reason: (reason: string) => `Reason: ${reason}`,
    kinds: {
      "publish_access.approved": {
        title: "You can now publish games on Velmarix",
        body: (studio: string) => `${studio} can now publish games. Open the Workshop to send your first build.`,
        // When the service names no studio.
        bodyUnnamed: "Your studio can now publish games. Open the Workshop to send your first build.",
        action: "Open the Workshop",
      },
      "publish_access.rejected": {
        title: "Your request to publish games was declined",
        body: (studio: string) => `The Velmarix team declined the request of ${studio}. Complete your studio page and ask again.`,
        // When the service names no studio.
        bodyUnnamed: "The Velmarix team declined your studio's request. Complete your studio page and ask again.",
        action: "Open the Workshop",
      },
      "publish_access.revoked": {
        title: "Publishing is paused for your studio",
        body: (studio: string) => `The Velmarix team paused publishing for ${studio}.`,
        // When the service names no studio.
        bodyUnnamed: "The Velmarix team paused publishing for your studio.",
        action: "Open the Workshop",
      },
    },
  },
};
