// The notifications page: the user's notifications, with their actions.
import { useEffect, type ReactNode } from "react";
import { describeError } from "../../api/describe_error";
import { Button, keepFocus, LoadingRows, Notice } from "../../components";
import { useBundle } from "../../i18n/context";
import type { NotificationsState } from "../../stores/notifications";
import type { Notification } from "../../schemas/notifications";
import { NotificationList, TITLE_ID } from "./notification_list";

export function NotificationsPage({ state, openWorkshop }: { state: NotificationsState; openWorkshop: () => void }) {
  const b = useBundle();
  const { read } = state;
  useEffect(() => read(), [read]);
  // One heading through loading, failure and the list: a retry that brings
  // the list hands its focus to the heading above it.
  let instead: ReactNode = null;
  if (!state.page && state.error) {
    instead = (
      <Notice
        tone="error"
        action={
          <Button
            size="sm"
            onClick={() => {
              keepFocus(() => [document.getElementById(TITLE_ID)]);
              read();
            }}
          >
            {b.t.store.retry}
          </Button>
        }
      >
        {describeError(state.error, b)}
      </Notice>
    );
  } else if (!state.page) instead = <LoadingRows count={2} />;
  return (
    <div className="cl-page">
      <NotificationList
        items={state.page?.items ?? []}
        instead={instead}
        {...(state.page
          ? {
              onMarkRead: state.markRead,
              onMarkAllRead: state.markAllRead,
              onAction: (item: Notification) => {
                state.markRead(item);
                if (item.action?.target === "workshop") openWorkshop();
              },
            }
          : {})}
      />
    </div>
  );
}
