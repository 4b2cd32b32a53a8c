// A list row: thumbnail, title with subtitle, and meta at the right.
import type { MouseEvent, ReactNode } from "react";
import { cx } from "./class_names";

export interface RowProps {
  title: ReactNode;
  subtitle?: ReactNode;
  /** Absent: an empty cell; empty text: a placeholder square. */
  thumbnail?: string | null;
  thumbnailSize?: "md" | "sm";
  meta?: ReactNode;
  href?: string;
  onNavigate?: (event: MouseEvent<HTMLAnchorElement>) => void;
  /** A link of its own for the title and thumbnail, when the row as a whole is not one. */
  link?: { href: string; onNavigate?: (event: MouseEvent<HTMLAnchorElement>) => void };
  selected?: boolean;
}

function Thumb({ src, size }: { src: string | null | undefined; size: "md" | "sm" }) {
  if (src === undefined || src === null) return <span className={cx("vx-row-thumb", size === "sm" && "is-s")} />;
  if (src === "") return <span className={cx("vx-row-thumb is-zero", size === "sm" && "is-s")} aria-hidden="true" />;
  return <img className={cx("vx-row-thumb", size === "sm" && "is-s")} src={src} alt="" decoding="async" loading="lazy" />;
}

export function Row({ title, subtitle, thumbnail, thumbnailSize = "md", meta, href, onNavigate, link, selected }: RowProps) {
  const text = (
    <span className="vx-row-text">
      {link ? (
        <a className="vx-row-title" href={link.href} onClick={link.onNavigate}>{title}</a>
      ) : (
        <span className="vx-row-title">{title}</span>
      )}
      {subtitle !== undefined && <span className="vx-row-subtitle vx-muted vx-small">{subtitle}</span>}
    </span>
  );
  const thumb = link && thumbnail ? (
    <a href={link.href} onClick={link.onNavigate} tabIndex={-1} aria-hidden="true"><Thumb src={thumbnail} size={thumbnailSize} /></a>
  ) : (
    <Thumb src={thumbnail} size={thumbnailSize} />
  );
  const body = (
    <>
      {thumb}
      {text}
      <span className="vx-row-meta">{meta}</span>
    </>
  );
  if (href !== undefined && !link) {
    return (
      <a className={cx("vx-row", selected && "is-active")} href={href} onClick={onNavigate} aria-current={selected ? "page" : undefined}>
        {body}
      </a>
    );
  }
  return <div className={cx("vx-row", selected && "is-active")}>{body}</div>;
}
