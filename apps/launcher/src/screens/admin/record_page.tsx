// The frame of a page that shows one record (the overview, a game, an
// account, a studio): its heading, then the record's body once it has
// loaded, with LoadFrame's loading, refusal and failure states in its place
// until then.
import type { ReactNode } from "react";
import { AdminFrame, LoadFrame, type Loaded } from "./shared";

export function RecordPage<T>({ resource, title, sub, actions, children }: {
  resource: Loaded<T>;
  title: ReactNode;
  sub?: ReactNode;
  actions?: ReactNode;
  children: (data: T) => ReactNode;
}) {
  return (
    <AdminFrame title={title} sub={sub} actions={actions}>
      <LoadFrame resource={resource}>{children}</LoadFrame>
    </AdminFrame>
  );
}
