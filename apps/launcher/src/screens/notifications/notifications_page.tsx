// The notifications page: the user's notifications, with their actions.
import { useEffect } from "react";
import { describeError } from "../../api/describe_error";
import { Button, LoadingRows, Notice } from "../../components";
import { useBundle } from "../../i18n/context";
import type { NotificationsState } from "../../stores/notifications";
import { NotificationList } from "./notification_list";

export function NotificationsPage({ state, openWorkshop }: { state: NotificationsState; openWorkshop: () => void }) {
  const b = useBundle();
  const { read } = state;
  useEffect(() => read(), [read]);
  if (!state.page && state.error) {
    return (
      <div className="cl-page">
        <h1 className="vx-heading">{b.t.publishAccess.notifications.label}</h1>
        <Notice tone="error" action={<Button size="sm" onClick={read}>{b.t.store.retry}</Button>}>
          {describeError(state.error, b)}
        </Notice>
      </div>
    );
  }
  return (
    <div className="cl-page">
      {state.page ? (
        <NotificationList
          items={state.page.items}
          onMarkRead={state.markRead}
          onMarkAllRead={state.markAllRead}
          onAction={(item) => {
            state.markRead(item);
            if (item.action?.target === "workshop") openWorkshop();
          }}
        />
      ) : (
        <>
          <h1 className="vx-heading">{b.t.publishAccess.notifications.label}</h1>
          <LoadingRows count={2} />
        </>
      )}
    </div>
  );
}
