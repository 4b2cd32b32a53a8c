// The list of the user's notifications. Known kinds are told with the
// catalogue's texts; others with the service's own, always as plain text.
import type { ReactNode } from "react";
import { Button, keepFocus, keepFocusInRow, RelativeTime } from "../../components";
import { isolated } from "../../components/user_text";
import type { Bundle } from "../../i18n/bundle";
import { useBundle } from "../../i18n/context";
import type { Notification } from "../../schemas/notifications";

export interface NotificationTexts {
  title: string;
  body: string;
  action: string | null;
}

export function notificationTexts(item: Notification, t: Bundle["t"]): NotificationTexts {
  const texts = t.publishAccess.notifications;
  const known = Object.prototype.hasOwnProperty.call(texts.kinds, item.kind) ? texts.kinds[item.kind] : undefined;
  if (!known) return { title: item.title, body: item.body, action: item.action?.label ?? null };
  // The studio's name and the staff's reason are people's text inside our
  // sentence: each keeps its own direction.
  const own = (text: string) => (text === "" ? "" : isolated(text));
  const studio = typeof item.data.studio_name === "string" ? own(item.data.studio_name.trim()) : "";
  const reason = typeof item.data.reason === "string" && item.data.reason !== "" ? " " + texts.reason(own(item.data.reason)) : "";
  return {
    title: known.title,
    body: known.body(studio) + reason,
    action: item.action ? known.action : null,
  };
}

export const TITLE_ID = "vx-notes-title";

export interface NotificationListProps {
  items: readonly Notification[];
  onAction?: (item: Notification) => void;
  onMarkRead?: (item: Notification) => void;
  onMarkAllRead?: () => void;
  /** Shown in place of the list while it has not loaded (its placeholder or failure), under the same heading. */
  instead?: ReactNode;
}

export function NotificationList({ items, onAction, onMarkRead, onMarkAllRead, instead }: NotificationListProps) {
  const { t } = useBundle();
  const texts = t.publishAccess.notifications;
  const anyUnread = items.some((i) => i.read_at === null);
  // A mark-read button goes once its notification is read: focus moves to the
  // nearest other note that has a control, looking down the list first and
  // then up, onto that note's mark-read button, else its first control; with
  // no such note, and after marking all read, to the list's heading.
  const heading = () => [document.getElementById(TITLE_ID)];
  return (
    <section className="vx-notes" aria-labelledby={TITLE_ID}>
      <div className="vx-notes-head">
        <h1 id={TITLE_ID} className="vx-heading" tabIndex={-1}>{texts.label}</h1>
        {onMarkAllRead && anyUnread && (
          <Button
            size="sm"
            onClick={() => {
              keepFocus(heading);
              onMarkAllRead();
            }}
          >
            {texts.markAllRead}
          </Button>
        )}
      </div>
      {instead ?? (items.length === 0 ? (
        <p className="vx-muted">{texts.empty}</p>
      ) : (
        <ul className="vx-notes-list vx-enter-list">
          {items.map((item) => {
            const shown = notificationTexts(item, t);
            const unread = item.read_at === null;
            return (
              <li key={item.id} className={unread ? "vx-note is-unread" : "vx-note"}>
                <strong className="vx-note-title">{shown.title}</strong>
                <p className="vx-note-body vx-small">{shown.body}</p>
                <div className="vx-note-foot">
                  <RelativeTime time={item.created_at} />
                  {shown.action && onAction && (
                    <Button variant="primary" size="sm" onClick={() => onAction(item)}>{shown.action}</Button>
                  )}
                  {unread && onMarkRead && (
                    <Button
                      size="sm"
                      aria-label={t.store.game.actionFor(texts.markRead, isolated(shown.title))}
                      onClick={(event) => {
                        keepFocusInRow(event.currentTarget, ".vx-note", heading);
                        onMarkRead(item);
                      }}
                    >
                      {texts.markRead}
                    </Button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      ))}
    </section>
  );
}
