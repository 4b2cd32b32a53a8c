// A player becomes a creator in three steps: open a studio, present it, and
// ask the store's team for the right to publish builds.
import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { ApiError } from "../../api/errors";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { RouteLink } from "../../navigation/route_link";
import { Badge, Button, EmptyState, Field, LoadingRows, Notice, Panel, TextInput } from "../../components";
import type { Me, Studio } from "../../bridge/records";
import { useBundle } from "../../i18n/context";
import { trimText } from "../../schemas/fields";
import type { StudioProfile } from "../../schemas/studios";
import { detailFields, detailLinks, DETAIL_LINK_KINDS, MAX_LINKS, type DetailLinkKind } from "./profile_form";
import { PublishAccessPanel } from "./publish_access_panel";
import { ButtonLink, failureText } from "./shared";

export const MAX_OWNED_STUDIOS = 3;
const EXAMPLE_SLUG = "ostrel-studio";
const EXAMPLE_NAME = "Ostrel Studio";

function StepsBar({ step }: { step: 1 | 2 | 3 }) {
  const b = useBundle();
  const s = b.t.publishAccess.steps;
  const labels = [s.name, s.details, s.publish];
  return (
    <ol className="ws-steps-bar" aria-label={s.label(b.fmt.number(step), b.fmt.number(3))}>
      {labels.map((label, i) => (
        <li key={label} aria-current={i + 1 === step ? "step" : undefined}>
          <Badge tone={i + 1 === step ? "velmarix" : "neutral"}>{`${i + 1}. ${label}`}</Badge>
        </li>
      ))}
    </ol>
  );
}

/** The studio of steps 2 and 3: the route's, else the user's first owned, else none. */
export function stepStudio(user: Me | null | undefined, wanted: string | undefined): Studio | null {
  if (!user) return null;
  return user.studios.find((s) => s.id === wanted) ?? user.studios.find((s) => s.role === "owner") ?? null;
}

function SignInFirst({ signUp }: { signUp?: boolean }) {
  const host = useConsoleHost();
  const b = useBundle();
  return (
    <EmptyState
      title={b.t.join.signInFirst}
      action={
        signUp ? (
          <div className="ws-actions">
            <Button variant="primary" onClick={host.signIn}>{b.t.join.createAccount}</Button>
            <Button onClick={host.signIn}>{b.labels.NAV.signIn}</Button>
          </div>
        ) : (
          <Button variant="primary" onClick={host.signIn}>{b.labels.NAV.signIn}</Button>
        )
      }
    />
  );
}

/** What steps 2 and 3 show without a studio to work on. */
function WithoutStudio() {
  const host = useConsoleHost();
  const b = useBundle();
  if (host.user === undefined) return <LoadingRows />;
  if (host.user === null) return <SignInFirst />;
  return (
    <EmptyState
      title={b.t.workshop.gate.noStudio}
      action={<ButtonLink route={{ name: "workshop.studio_new" }} variant="primary">{b.t.workshop.gate.openStudio}</ButtonLink>}
    />
  );
}

function StepPage({ step, title, intro, children }: { step: 1 | 2 | 3; title: string; intro: string; children?: ReactNode }) {
  return (
    <div className="ws-narrow ws-stack">
      <StepsBar step={step} />
      <h1 className="vx-title">{title}</h1>
      <p>{intro}</p>
      {children}
    </div>
  );
}

export function StudioNewPage() {
  const host = useConsoleHost();
  const b = useBundle();
  const j = b.t.join.studio;
  const user = host.user;
  const [name, setName] = useState("");
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [created, setCreated] = useState<{ id: string; name: string } | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const trimmed = trimText(name);
    setFormError(null);
    if (trimmed === "") return setFieldError(j.nameRequired);
    setFieldError(null);
    setSending(true);
    try {
      const studio = await host.api.studios.create({ name: trimmed });
      setCreated({ id: studio.id, name: studio.name });
      await host.refreshUser();
      host.navigate({ name: "workshop.studio_details", studio: studio.id });
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) setFormError(j.unavailable);
      else if (error instanceof ApiError && error.code === "conflict") {
        const limit = (error.details as { limit?: unknown } | undefined)?.limit;
        if (typeof limit === "number") setFormError(j.limitReached(b.fmt.number(limit)));
        // The service tells a reserved name apart only in its message.
        else if (/reserved/i.test(error.message)) setFieldError(j.nameReserved);
        else setFieldError(j.nameTaken);
      } else setFormError(failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  let body: ReactNode;
  if (user === undefined) body = <LoadingRows />;
  else if (user === null) body = <SignInFirst signUp />;
  else if (created)
    body = (
      <Panel className="ws-stack">
        <p role="status" className="vx-heading">{j.created(created.name)}</p>
        <div className="ws-actions">
          <ButtonLink route={{ name: "workshop.studio_details", studio: created.id }} variant="primary">
            {b.t.publishAccess.details.title}
          </ButtonLink>
          <ButtonLink route={{ name: "workshop.games" }}>{j.openWorkshop}</ButtonLink>
        </div>
      </Panel>
    );
  else if (user.studios.filter((s) => s.role === "owner").length >= MAX_OWNED_STUDIOS)
    body = (
      <Notice action={<RouteLink route={{ name: "workshop.games" }} className="vx-small">{j.openWorkshop}</RouteLink>}>
        {j.limitReached(b.fmt.number(MAX_OWNED_STUDIOS))}
      </Notice>
    );
  else
    body = (
      <>
        {user.studios.length > 0 && (
          <Notice action={<RouteLink route={{ name: "workshop.games" }} className="vx-small">{j.openWorkshop}</RouteLink>}>
            {j.already(user.studios[0]!.name)}
          </Notice>
        )}
        <form className="vx-panel ws-stack" onSubmit={(e) => void submit(e)} noValidate>
          <Field id="ws-studio-name" label={j.name} hint={j.nameHint} error={fieldError ?? undefined}>
            <TextInput
              value={name}
              maxLength={80}
              autoComplete="organization"
              autoFocus={user.studios.length === 0}
              disabled={sending}
              onChange={(e) => setName(e.currentTarget.value)}
            />
          </Field>
          {formError && <Notice tone="error">{formError}</Notice>}
          <div className="ws-actions">
            <Button type="submit" variant="primary" busy={sending} disabled={sending}>{j.create}</Button>
          </div>
        </form>
      </>
    );

  return (
    <StepPage step={1} title={j.title} intro={j.intro}>
      {user && !created && <p className="vx-small vx-muted">{b.t.join.signedInAs(user.display_name || user.email)}</p>}
      {body}
    </StepPage>
  );
}

export function StudioDetailsPage({ studioId }: { studioId?: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const d = b.t.publishAccess.details;
  const studio = stepStudio(host.user, studioId);
  return (
    <StepPage step={2} title={d.title} intro={d.intro}>
      {studio ? <DetailsForm key={studio.id} studio={studio} /> : <WithoutStudio />}
    </StepPage>
  );
}

function DetailsForm({ studio }: { studio: Studio }) {
  const host = useConsoleHost();
  const b = useBundle();
  const profile = useResource(() => host.api.studios.profile(studio.id), [host.api, studio.id]);
  const skip = (
    <RouteLink route={{ name: "workshop.studio_publish", studio: studio.id }} className="vx-small">{b.t.publishAccess.details.skip}</RouteLink>
  );
  if (profile.data === undefined) {
    if (profile.error !== undefined) {
      const noRights = profile.error instanceof ApiError && (profile.error.status === 403 || profile.error.status === 404);
      return (
        <Notice tone="error" action={skip}>
          {noRights ? b.t.publishAccess.details.noRights : failureText(profile.error, b)}
        </Notice>
      );
    }
    return <LoadingRows />;
  }
  return <DetailsFields studio={studio} profile={profile.data} skip={skip} />;
}

function ExampleNotice() {
  const host = useConsoleHost();
  const b = useBundle();
  const d = b.t.publishAccess.details;
  const [found, setFound] = useState(false);
  useEffect(() => {
    let live = true;
    host.api.studios.page(EXAMPLE_SLUG).then(
      () => live && setFound(true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [host.api]);
  return (
    <Notice>
      {d.exampleBefore}
      {found ? (
        <button type="button" className="ws-text-button" onClick={() => host.openPublic({ kind: "studio", slug: EXAMPLE_SLUG })}>
          {EXAMPLE_NAME}
        </button>
      ) : (
        <strong>{EXAMPLE_NAME}</strong>
      )}
      {d.exampleAfter}
    </Notice>
  );
}

function DetailsFields({ studio, profile, skip }: { studio: Studio; profile: StudioProfile; skip: ReactNode }) {
  const host = useConsoleHost();
  const b = useBundle();
  const d = b.t.publishAccess.details;
  const [tagline, setTagline] = useState(profile.tagline ?? "");
  const [fields, setFields] = useState(() => detailFields(profile));
  const [invalid, setInvalid] = useState<DetailLinkKind[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const check = detailLinks(fields, profile);
    setFailure(null);
    if (!check.ok) {
      setInvalid(check.invalid);
      if (check.tooMany) setFailure(b.t.creatorEditor.linkLimit(b.fmt.number(MAX_LINKS)));
      return;
    }
    setInvalid([]);
    setSending(true);
    try {
      const trimmed = trimText(tagline);
      await host.api.studios.updateProfile(studio.id, {
        kind: profile.kind,
        tagline: trimmed === "" ? null : trimmed,
        about: profile.about,
        links: check.links,
        videos: profile.videos,
      });
      host.navigate({ name: "workshop.studio_publish", studio: studio.id });
    } catch (error) {
      setFailure(error instanceof ApiError && error.status === 403 ? d.noRights : failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <form className="ws-stack" onSubmit={(e) => void save(e)} noValidate>
      <ExampleNotice />
      <Panel className="ws-stack">
        <Field id="ws-details-tagline" label={d.shortDescription} hint={d.shortDescriptionHint}>
          <TextInput value={tagline} maxLength={140} autoFocus disabled={sending} onChange={(e) => setTagline(e.currentTarget.value)} />
        </Field>
      </Panel>
      <fieldset className="vx-panel ws-stack" disabled={sending} aria-describedby="ws-details-links-hint">
        <legend className="vx-heading">{d.linksHeading}</legend>
        <p id="ws-details-links-hint" className="vx-small vx-muted">{d.linksHint}</p>
        {DETAIL_LINK_KINDS.map((kind) => (
          <Field
            key={kind}
            id={`ws-details-${kind}`}
            label={b.t.creator.linkKinds[kind]}
            error={invalid.includes(kind) ? d.linkInvalid(b.t.creator.linkKinds[kind]) : undefined}
          >
            <TextInput
              type="url"
              inputMode="url"
              placeholder="https://"
              maxLength={255}
              value={fields[kind]}
              onChange={(e) => {
                const value = e.currentTarget.value;
                setFields((f) => ({ ...f, [kind]: value }));
              }}
            />
          </Field>
        ))}
      </fieldset>
      {failure && <Notice tone="error">{failure}</Notice>}
      <div className="ws-actions">
        <Button type="submit" variant="primary" busy={sending} disabled={sending}>{d.save}</Button>
        {skip}
      </div>
    </form>
  );
}

export function StudioPublishPage({ studioId }: { studioId?: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const r = b.t.publishAccess.request;
  const studio = stepStudio(host.user, studioId);
  return (
    <StepPage step={3} title={r.title} intro={r.intro}>
      {studio ? (
        <>
          <p className="vx-small vx-muted">{r.why}</p>
          <PublishAccessPanel key={studio.id} studio={studio} />
          <div className="ws-actions">
            <ButtonLink route={{ name: "workshop.games" }}>{r.later}</ButtonLink>
          </div>
        </>
      ) : (
        <WithoutStudio />
      )}
    </StepPage>
  );
}
