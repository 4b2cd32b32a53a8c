// The cover and screenshots of a game: shown always, added and removed when
// editable. A file goes to storage by a signed address, then the service is
// told it is complete.
import { useRef, useState } from "react";
import { ApiError } from "../../api/errors";
import { useConsoleHost } from "../../navigation/hosts";
import { Button, Dialog, Notice } from "../../components";
import { isolated } from "../../components/user_text";
import { useBundle } from "../../i18n/context";
import type { WorkshopGame } from "../../schemas/workshop";
import type { MediaItem } from "../../schemas/store";
import { failureText } from "./shared";

export const MEDIA_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const MEDIA_MAX_BYTES = 10 * 1024 * 1024;

export type MediaRefusal = "badType" | "tooLarge";

export function checkMediaFile(file: { type: string; size: number }): MediaRefusal | null {
  if (!(MEDIA_TYPES as readonly string[]).includes(file.type)) return "badType";
  if (file.size > MEDIA_MAX_BYTES) return "tooLarge";
  return null;
}

type UploadKind = "cover" | "screenshot";

// The storage answered, but not with success.
class StorageRefused extends Error {}

function byPosition(media: readonly MediaItem[], kind: UploadKind): MediaItem[] {
  return media.filter((m) => m.kind === kind).sort((a, c) => a.position - c.position);
}

export function MediaSection({ game, editable, changed }: { game: WorkshopGame; editable: boolean; changed: () => void }) {
  const host = useConsoleHost();
  const b = useBundle();
  const m = b.t.workshop.media;
  const chooser = useRef<HTMLInputElement>(null);
  const [uploading, setUploading] = useState<UploadKind | null>(null);
  const pendingKind = useRef<UploadKind>("cover");
  const [error, setError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<{ item: MediaItem; alt: string } | null>(null);
  const [deleting, setDeleting] = useState(false);

  const covers = byPosition(game.media, "cover");
  const shots = byPosition(game.media, "screenshot");

  const choose = (kind: UploadKind) => {
    pendingKind.current = kind;
    chooser.current?.click();
  };

  const upload = async (file: File) => {
    const kind = pendingKind.current;
    setError(null);
    const refusal = checkMediaFile(file);
    if (refusal) {
      setError(m[refusal]);
      return;
    }
    setUploading(kind);
    try {
      const target = await host.api.workshop.mediaUploadUrl(game.id, { kind, content_type: file.type, size: file.size });
      let stored: Response;
      try {
        stored = await fetch(target.url, { method: "PUT", headers: { "content-type": file.type }, body: file });
      } catch {
        throw new StorageRefused();
      }
      if (!stored.ok) throw new StorageRefused();
      await host.api.workshop.completeMedia(game.id, target.media_id);
      changed();
    } catch (failure) {
      setError(failure instanceof ApiError ? failureText(failure, b) : m.failed);
    } finally {
      setUploading(null);
    }
  };

  const remove = async () => {
    if (!removing) return;
    setDeleting(true);
    setError(null);
    try {
      await host.api.workshop.deleteMedia(game.id, removing.item.id);
      changed();
    } catch (failure) {
      setError(failureText(failure, b));
    } finally {
      setDeleting(false);
      setRemoving(null);
    }
  };

  const tile = (item: MediaItem, alt: string) => (
    <li key={item.id} className="ws-media-tile">
      <img src={item.url} alt={alt} width={1232} height={706} loading="lazy" decoding="async" />
      {editable && (
        <Button size="sm" aria-label={m.removeLabel(alt)} onClick={() => setRemoving({ item, alt })}>
          {b.t.workshop.remove}
        </Button>
      )}
    </li>
  );

  return (
    <section className="vx-panel ws-media" aria-labelledby="ws-media-heading">
      <h2 id="ws-media-heading" className="vx-heading">{m.heading}</h2>
      <p className="vx-small vx-muted">{m.hint(b.fmt.bytes(MEDIA_MAX_BYTES))}</p>
      {error && <Notice tone="error">{error}</Notice>}
      <h3 className="ws-media-kind">{m.cover}</h3>
      {covers.length === 0 ? (
        <p className="vx-small vx-muted">{m.noCover}</p>
      ) : (
        <ul className="ws-media-grid" role="list">{covers.map((item) => tile(item, m.coverAlt(isolated(game.title))))}</ul>
      )}
      <h3 className="ws-media-kind">{m.screenshots}</h3>
      {shots.length === 0 ? (
        <p className="vx-small vx-muted">{m.noScreenshots}</p>
      ) : (
        <ul className="ws-media-grid" role="list">{shots.map((item, i) => tile(item, m.shotAlt(i + 1)))}</ul>
      )}
      {editable && (
        <div className="ws-actions">
          <Button busy={uploading === "cover"} disabled={uploading !== null} onClick={() => choose("cover")}>
            {uploading === "cover" ? m.uploading : covers.length > 0 ? m.replaceCover : m.addCover}
          </Button>
          <Button busy={uploading === "screenshot"} disabled={uploading !== null} onClick={() => choose("screenshot")}>
            {uploading === "screenshot" ? m.uploading : m.addScreenshot}
          </Button>
          <input
            ref={chooser}
            type="file"
            hidden
            accept={MEDIA_TYPES.join(",")}
            data-testid="ws-media-file"
            onChange={(e) => {
              const file = e.currentTarget.files?.[0];
              // Reset, so that choosing the same file again is a change.
              e.currentTarget.value = "";
              if (file) void upload(file);
            }}
          />
        </div>
      )}
      <Dialog
        open={removing !== null}
        onClose={() => setRemoving(null)}
        title={m.removeTitle}
        busy={deleting}
        actions={
          <>
            <Button onClick={() => setRemoving(null)} disabled={deleting}>{b.t.workshop.cancel}</Button>
            <Button variant="danger" busy={deleting} onClick={() => void remove()}>{b.t.workshop.remove}</Button>
          </>
        }
      >
        <p>{m.removeText}</p>
      </Dialog>
    </section>
  );
}
