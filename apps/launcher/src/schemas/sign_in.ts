// The service's metadata, the signed-in account and the sign-in exchanges of the
// client: the code request, the code exchange, tokens, step-up and the
// development sign-in.
import { z } from "zod";
import { id, nonEmpty, positiveInt, text, time, trimmed, userId } from "./fields";
import { ClientKind, Environment, Locale, PublishAccessStatus, Role, StrongAuth, StudioRole } from "./values";

export const Meta = z.object({
  env: Environment,
  simulated: z.array(z.string()),
  charter_version: z.string(),
  manifest_keys: z.array(z.object({ key_id: z.string(), public_key: z.string() })),
  stats_min_cohort: positiveInt,
});
export type Meta = z.infer<typeof Meta>;

export const Consent = z.object({ analytics: z.boolean(), ads: z.boolean(), diagnostics: z.boolean() });
export type Consent = z.infer<typeof Consent>;

export const Studio = z.object({
  id,
  name: z.string(),
  role: StudioRole,
  publish_access: PublishAccessStatus.default("none"),
});
export type Studio = z.infer<typeof Studio>;

export const Me = z.object({
  id: userId,
  email: z.string(),
  display_name: z.string().nullable(),
  roles: z.array(Role),
  studios: z.array(Studio),
  consent: Consent,
  publish_hold_until: time.nullable(),
  strong_auth: StrongAuth,
  locale: Locale.nullable(),
});
export type Me = z.infer<typeof Me>;

const REDIRECT_FORM = /^http:\/\/127\.0\.0\.1:\d{2,5}\/cb$/;

export const ClientCodeRequest = z.object({
  install_id: id,
  code_challenge: text(43, 128),
  code_challenge_method: z.literal("S256"),
  redirect_uri: z.string().regex(REDIRECT_FORM, "expected http://127.0.0.1:<port>/cb"),
  client: ClientKind,
});
export const ClientCodeRequestWithState = ClientCodeRequest.extend({ state: text(8, 256) });
export type ClientCodeRequest = z.infer<typeof ClientCodeRequest> & { state?: string };

export const ClientCode = z.object({ code: nonEmpty });
export type ClientCode = z.infer<typeof ClientCode>;
export const CodeExchangeRequest = z.object({ code: nonEmpty, code_verifier: text(43, 128) });
export type CodeExchangeRequest = z.infer<typeof CodeExchangeRequest>;
export const RefreshBody = z.object({ refresh_token: nonEmpty });

export const TokenResponse = z.object({
  access_token: z.string(),
  refresh_token: z.string(),
  expires_in: positiveInt,
  user: Me,
  simulated: z.boolean().optional(),
});
export type TokenResponse = z.infer<typeof TokenResponse>;

export const StepUpBody = z.object({ password: nonEmpty });
export const StepUpResult = z.object({ step_up_at: time });
export type StepUpResult = z.infer<typeof StepUpResult>;

export const DevLoginRequest = z.object({
  email: text(3),
  install_id: id.optional(),
  client: ClientKind.optional(),
});
export type DevLoginRequest = z.infer<typeof DevLoginRequest>;

export const AccountUpdate = z
  .object({
    display_name: trimmed(1, 40).optional(),
    locale: Locale.nullable().optional(),
  })
  .refine((v) => v.display_name !== undefined || v.locale !== undefined, "nothing to update");
export type AccountUpdate = z.input<typeof AccountUpdate>;
