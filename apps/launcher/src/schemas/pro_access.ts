// Professional access requests as the administration reviews them.
import { z } from "zod";
import { textOrNull, trimmed, userId } from "./fields";
import { PageQuery } from "./paging";
import { proAccessRequestShape } from "./purchases";
import { ProRequestStatus } from "./values";

export const ProAccessQuery = PageQuery.extend({ status: ProRequestStatus.optional() });
export type ProAccessQuery = z.input<typeof ProAccessQuery>;
export const ProAccessReview = z.object({
  ...proAccessRequestShape,
  user: z.object({ id: userId, email: z.string(), display_name: textOrNull }),
});
export type ProAccessReview = z.infer<typeof ProAccessReview>;
export const ProAccessPage = z.object({ items: z.array(ProAccessReview), next_cursor: textOrNull });
export type ProAccessPage = z.infer<typeof ProAccessPage>;
export const ProAccessDecision = z.object({ status: z.enum(["approved", "rejected"]), note: trimmed(0, 500).optional() });
export type ProAccessDecision = z.input<typeof ProAccessDecision>;
