import { n, one } from "./count";

export const publishAccess = {
  steps: {
    label: (step: string, total: string) => `Step ${step} of ${total}`,
    name: "Studio name",
    details: "Studio page",
    publish: "Publishing",
  },
  details: {
    title: "Present your studio",
    intro:
      "Players and the Velmarix team see this on your studio page. Everything here is optional, and you can change it later in the Workshop.",
    exampleBefore: "Your studio page can serve as the presentation page of your whole activity, the way ",
    exampleAfter: " uses it.",
    shortDescription: "Short description",
    shortDescriptionHint: "One sentence about you or your games, 140 characters at most.",
    linksHeading: "Links",
    linksHint: "Full addresses, starting with https://",
    linkInvalid: (kind: string) => `Enter the address of a ${kind} page, starting with https://`,
    save: "Save and continue",
    skip: "Skip for now",
    noRights: "Only the studio owner can edit its page.",
  },
  request: {
    title: "Request permission to publish games",
    intro: "Before a studio publishes its first build, someone from Velmarix looks at it by hand.",
    why: "Builds are not scanned automatically yet: this review protects players. You can prepare your games in the Workshop meanwhile.",
    button: "Request permission to publish",
    later: "Not now, open the Workshop",
  },
  status: {
    heading: "Publishing games",
    none: "Your studio cannot publish games yet. Ask for permission: someone from Velmarix reviews every studio by hand.",
    requested: "Your request is being reviewed by a person. You will get a notification as soon as it is decided.",
    approved: "Your studio can publish games.",
    rejected: "Your request was declined. Complete your studio page, then ask again.",
    revoked: "Publishing is paused for your studio.",
    reason: (reason: string) => `Reason: ${reason}`,
    requestedOn: (date: string) => `Requested ${date}`,
    request: "Request permission to publish",
    requestAgain: "Ask again",
    editPage: "Edit your studio page",
    localOpen: "Publishing is open on this local server whatever the status.",
    ownerOnly: "Only the owner of the studio can ask.",
  },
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
        // Without a studio name the sentence names none: it never ends on a gap.
        body: (studio: string) =>
          studio === ""
            ? "Your studio can now publish games. Open the Workshop to send your first build."
            : `${studio} can now publish games. Open the Workshop to send your first build.`,
        action: "Open the Workshop",
      },
      "publish_access.rejected": {
        title: "Your request to publish games was declined",
        body: (studio: string) =>
          studio === ""
            ? "The Velmarix team declined your studio’s request. Complete your studio page and ask again."
            : `The Velmarix team declined the request of ${studio}. Complete your studio page and ask again.`,
        action: "Open the Workshop",
      },
      "publish_access.revoked": {
        title: "Publishing is paused for your studio",
        body: (studio: string) =>
          studio === ""
            ? "The Velmarix team paused publishing for your studio."
            : `The Velmarix team paused publishing for ${studio}.`,
        action: "Open the Workshop",
      },
    },
  },
};
