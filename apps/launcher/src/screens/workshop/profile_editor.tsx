// The editor of a studio's public page: what kind of creator, one line, the
// about text, links and videos.
import { useState, type FormEvent } from "react";
import { ApiError } from "../../api/errors";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { Button, EmptyState, Field, LoadingRows, Notice, Select, TextArea, TextInput } from "../../components";
import type { Studio } from "../../bridge/records";
import { useBundle } from "../../i18n/context";
import type { StudioProfile } from "../../schemas/studios";
import { LINK_KINDS, STUDIO_KINDS, type LinkKind, type StudioKind } from "../../schemas/values";
import {
  checkEditor, editorOk, editorRows, MAX_LINKS, MAX_VIDEOS, newLinkKind, rowKey, YOUTUBE_SHORT, type LinkRow, type VideoRow,
} from "./profile_form";
import { ButtonLink, failureText } from "./shared";
import { trimText } from "../../schemas/fields";

export function ProfileEditorPage({ studioId }: { studioId?: string }) {
  const host = useConsoleHost();
  const b = useBundle();
  const e = b.t.creatorEditor;
  const user = host.user;
  const editable = user ? user.studios.filter((s) => s.role === "owner" || s.role === "marketing") : [];
  const selected = editable.find((s) => s.id === studioId) ?? editable[0] ?? null;
  const profile = useResource(
    () => (selected ? host.api.studios.profile(selected.id) : Promise.resolve(undefined)),
    [host.api, selected?.id],
    { enabled: selected !== null },
  );

  let body;
  if (user === undefined) body = <LoadingRows />;
  else if (user === null)
    body = <EmptyState title={b.t.join.signInFirst} action={<Button variant="primary" onClick={host.signIn}>{b.labels.NAV.signIn}</Button>} />;
  else if (user.studios.length === 0)
    body = (
      <EmptyState
        title={b.t.workshop.gate.noStudio}
        action={<ButtonLink route={{ name: "workshop.studio_new" }} variant="primary">{b.t.workshop.gate.openStudio}</ButtonLink>}
      />
    );
  else if (!selected) body = <Notice>{e.noRights}</Notice>;
  else if (profile.data === undefined) {
    if (profile.error === undefined) body = <LoadingRows />;
    else if (profile.error instanceof ApiError && profile.error.status === 404) body = <Notice>{e.unavailable}</Notice>;
    else if (profile.error instanceof ApiError && profile.error.status === 403) body = <Notice>{e.noRights}</Notice>;
    else
      body = (
        <Notice tone="error" action={<Button size="sm" onClick={profile.reload}>{b.t.site.errorAction}</Button>}>
          {failureText(profile.error, b)}
        </Notice>
      );
  } else body = <ProfileForm key={`${selected.id}:${profile.data.id}`} studio={selected} profile={profile.data} />;

  return (
    <div className="ws-medium ws-stack">
      <div className="ws-head">
        <h1 className="vx-title">{e.title}</h1>
        {selected && profile.data && (
          <Button size="sm" onClick={() => host.openPublic({ kind: "studio", slug: profile.data!.slug })}>{e.view}</Button>
        )}
      </div>
      <p>{e.intro}</p>
      {editable.length > 1 && selected && (
        <Field id="ws-profile-studio" label={b.t.workshop.form.studio}>
          <Select
            value={selected.id}
            onChange={(ev) => host.navigate({ name: "workshop.profile", studio: ev.currentTarget.value }, { replace: true })}
          >
            {editable.map((s) => (
              <option key={s.id} value={s.id}>{s.name}</option>
            ))}
          </Select>
        </Field>
      )}
      {body}
    </div>
  );
}

function ProfileForm({ studio, profile }: { studio: Studio; profile: StudioProfile }) {
  const host = useConsoleHost();
  const b = useBundle();
  const e = b.t.creatorEditor;
  const start = (p: StudioProfile) => ({ kind: p.kind, tagline: p.tagline ?? "", about: p.about ?? "", ...editorRows(p) });
  const [form, setForm] = useState(() => start(profile));
  const [linkErrors, setLinkErrors] = useState<number[]>([]);
  const [videoErrors, setVideoErrors] = useState<number[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [sending, setSending] = useState(false);

  const edit = (patch: Partial<typeof form>) => {
    setForm((f) => ({ ...f, ...patch }));
    setSaved(false);
  };
  const editLink = (key: number, patch: Partial<LinkRow>) => edit({ links: form.links.map((l) => (l.key === key ? { ...l, ...patch } : l)) });
  const editVideo = (key: number, patch: Partial<VideoRow>) => edit({ videos: form.videos.map((v) => (v.key === key ? { ...v, ...patch } : v)) });

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const check = checkEditor(form.links, form.videos);
    setLinkErrors(check.linkErrors);
    setVideoErrors(check.videoErrors);
    setFailure(check.tooMany ? e.linkLimit(b.fmt.number(MAX_LINKS)) : null);
    setSaved(false);
    if (!editorOk(check)) return;
    setSending(true);
    try {
      const tagline = trimText(form.tagline);
      const about = trimText(form.about);
      const answer = await host.api.studios.updateProfile(studio.id, {
        kind: form.kind,
        tagline: tagline === "" ? null : tagline,
        about: about === "" ? null : about,
        links: check.links,
        videos: check.videos,
      });
      setForm(start(answer));
      setSaved(true);
    } catch (error) {
      setFailure(error instanceof ApiError && error.status === 403 ? e.noRights : failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <form className="ws-stack" onSubmit={(ev) => void save(ev)} noValidate>
      <fieldset className="vx-panel ws-stack" disabled={sending}>
        <Field id="ws-profile-kind" label={e.kind}>
          <Select value={form.kind} onChange={(ev) => edit({ kind: ev.currentTarget.value as StudioKind })}>
            {STUDIO_KINDS.map((k) => (
              <option key={k} value={k}>{b.t.creator.kinds[k]}</option>
            ))}
          </Select>
        </Field>
        <Field id="ws-profile-tagline" label={e.tagline} hint={e.taglineHint}>
          <TextInput value={form.tagline} maxLength={140} onChange={(ev) => edit({ tagline: ev.currentTarget.value })} />
        </Field>
        <Field id="ws-profile-about" label={e.about} hint={e.aboutHint}>
          <TextArea rows={6} maxLength={2000} value={form.about} onChange={(ev) => edit({ about: ev.currentTarget.value })} />
        </Field>
      </fieldset>
      <fieldset className="vx-panel ws-stack" disabled={sending} aria-describedby="ws-profile-links-hint">
        <legend className="vx-heading">{e.linksHeading}</legend>
        <p id="ws-profile-links-hint" className="vx-small vx-muted">{e.linksHint}</p>
        {form.links.map((link) => (
          <div key={link.key} className="ws-link-row">
            <Field id={`ws-link-kind-${link.key}`} label={e.linkKind}>
              <Select value={link.kind} onChange={(ev) => editLink(link.key, { kind: ev.currentTarget.value as LinkKind })}>
                {LINK_KINDS.map((k) => (
                  <option key={k} value={k}>{b.t.creator.linkKinds[k]}</option>
                ))}
              </Select>
            </Field>
            <Field id={`ws-link-url-${link.key}`} label={e.linkUrl} error={linkErrors.includes(link.key) ? e.linkInvalid : undefined}>
              <TextInput
                type="url"
                inputMode="url"
                placeholder="https://"
                maxLength={255}
                value={link.url}
                onChange={(ev) => editLink(link.key, { url: ev.currentTarget.value })}
              />
            </Field>
            <Button size="sm" onClick={() => edit({ links: form.links.filter((l) => l.key !== link.key) })}>{e.remove}</Button>
          </div>
        ))}
        {form.links.length < MAX_LINKS ? (
          <div className="ws-actions">
            <Button
              size="sm"
              onClick={() => edit({ links: [...form.links, { key: rowKey(), kind: newLinkKind(form.links.map((l) => l.kind), LINK_KINDS), url: "" }] })}
            >
              {e.addLink}
            </Button>
          </div>
        ) : (
          <p className="vx-small vx-muted">{e.linkLimit(b.fmt.number(MAX_LINKS))}</p>
        )}
      </fieldset>
      <fieldset className="vx-panel ws-stack" disabled={sending} aria-describedby="ws-profile-videos-hint">
        <legend className="vx-heading">{e.videosHeading}</legend>
        <p id="ws-profile-videos-hint" className="vx-small vx-muted">{e.videosHint}</p>
        {form.videos.map((video) => (
          <div key={video.key} className="ws-video-row">
            <Field id={`ws-video-url-${video.key}`} label={e.videoUrl} error={videoErrors.includes(video.key) ? e.videoInvalid : undefined}>
              <TextInput
                type="url"
                inputMode="url"
                placeholder={`${YOUTUBE_SHORT}…`}
                value={video.url}
                onChange={(ev) => editVideo(video.key, { url: ev.currentTarget.value })}
              />
            </Field>
            <Field id={`ws-video-title-${video.key}`} label={e.videoTitle}>
              <TextInput value={video.title} maxLength={100} onChange={(ev) => editVideo(video.key, { title: ev.currentTarget.value })} />
            </Field>
            <Button size="sm" onClick={() => edit({ videos: form.videos.filter((v) => v.key !== video.key) })}>{e.remove}</Button>
          </div>
        ))}
        {form.videos.length < MAX_VIDEOS ? (
          <div className="ws-actions">
            <Button size="sm" onClick={() => edit({ videos: [...form.videos, { key: rowKey(), url: "", title: "" }] })}>{e.addVideo}</Button>
          </div>
        ) : (
          <p className="vx-small vx-muted">{e.videoLimit(b.fmt.number(MAX_VIDEOS))}</p>
        )}
      </fieldset>
      {failure && <Notice tone="error">{failure}</Notice>}
      {saved && <Notice>{e.saved}</Notice>}
      <div className="ws-actions">
        <Button type="submit" variant="primary" busy={sending} disabled={sending}>{e.save}</Button>
      </div>
    </form>
  );
}
