// Notifications of an account, a page at a time.
import { z } from "zod";
import { count, id, time } from "./fields";
import { PageQuery } from "./paging";
import { NotificationKind } from "./values";

export const Notification = z.object({
  id,
  kind: NotificationKind,
  title: z.string(),
  body: z.string(),
  action: z.object({ target: z.literal("workshop"), label: z.string(), path: z.string() }).nullable(),
  data: z.looseObject({ studio_id: id.optional(), studio_name: z.string().optional(), reason: z.string().optional() }),
  read_at: time.nullable(),
  created_at: time,
});
export type Notification = z.infer<typeof Notification>;

export const NotificationPage = z.object({ items: z.array(Notification), unread_count: count, next_cursor: z.string().nullable() });
export type NotificationPage = z.infer<typeof NotificationPage>;
export type NotificationQuery = PageQuery;
