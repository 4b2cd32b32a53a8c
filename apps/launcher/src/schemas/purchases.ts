// An account's purchases, and its requests for professional access.
import { z } from "zod";
import { count, currency, id, time, trimmed } from "./fields";
import { StudioRef } from "./store";
import { PaymentProvider, ProKind, ProRequestStatus, PurchaseStatus, TaxMode } from "./values";

export const PurchaseRecord = z.object({
  id,
  game: z.object({ id, slug: z.string(), title: z.string(), studio: StudioRef }).nullable(),
  status: PurchaseStatus,
  provider: PaymentProvider,
  currency,
  gross_cents: count,
  vat_cents: count,
  tax_mode: TaxMode,
  created_at: time,
  paid_at: time.nullable(),
  invoice_url: z.string().nullable(),
});
export type PurchaseRecord = z.infer<typeof PurchaseRecord>;
export const PurchasePage = z.object({ items: z.array(PurchaseRecord), next_cursor: z.string().nullable() });
export type PurchasePage = z.infer<typeof PurchasePage>;

const httpAddress = z
  .string()
  .max(255)
  .refine((v) => {
    try {
      const u = new URL(v);
      return u.protocol === "http:" || u.protocol === "https:";
    } catch {
      return false;
    }
  }, "expected an http or https address");

export const ProAccessRequestBody = z.object({
  kind: ProKind,
  organization: trimmed(1, 120),
  website: httpAddress.optional(),
  message: trimmed(0, 2000).optional(),
});
export type ProAccessRequestBody = z.input<typeof ProAccessRequestBody>;

export const proAccessRequestShape = {
  id,
  kind: ProKind,
  status: ProRequestStatus,
  organization: z.string(),
  website: z.string().nullable(),
  message: z.string().nullable(),
  created_at: time,
  decided_at: time.nullable(),
};
export const ProAccessRequest = z.object(proAccessRequestShape);
export type ProAccessRequest = z.infer<typeof ProAccessRequest>;
export const ProAccessRequestList = z.object({ items: z.array(ProAccessRequest) });
export type ProAccessRequestList = z.infer<typeof ProAccessRequestList>;
