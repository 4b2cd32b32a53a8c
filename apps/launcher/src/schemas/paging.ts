// The page query every list takes and the body of a failed call.
import { z } from "zod";
import { jsonValue, queryInt } from "./fields";

export const PageQuery = z.object({
  cursor: z.string().optional(),
  limit: queryInt(1, 100).optional(),
});
export type PageQuery = z.input<typeof PageQuery>;

export const ErrorBody = z.object({
  error: z.object({
    code: z.string(),
    message: z.string(),
    details: jsonValue.optional(),
    request_id: z.string().optional(),
  }),
});
export type ErrorBody = z.infer<typeof ErrorBody>;
