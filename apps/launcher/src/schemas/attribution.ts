// Attribution: the click ids and the touch of a campaign link, its consent and
// its claim.
import { z } from "zod";
import { id, text } from "./fields";

const clickId = text(0, 512).optional();
export const ClickIds = z.strictObject({
  fbclid: clickId, gclid: clickId, gbraid: clickId, wbraid: clickId, ttclid: clickId, rdt_cid: clickId,
});
export type ClickIds = z.infer<typeof ClickIds>;

export const TouchRequest = z.object({
  code: text(1, 32),
  click_ids: ClickIds.default({}),
  referrer_host: text(0, 255).nullish(),
  ua_family: text(0, 80).nullish(),
  touch_id: id.optional(),
});
export type TouchRequest = z.input<typeof TouchRequest>;
export const Touch = z.object({ touch_id: id, game_slug: z.string(), created: z.boolean() });
export type Touch = z.infer<typeof Touch>;
export const TouchConsentBody = z.object({ ads: z.boolean() });
export const ClaimBody = z.object({ game_id: id });
export const Claim = z.object({ code: z.string() });
export type Claim = z.infer<typeof Claim>;
