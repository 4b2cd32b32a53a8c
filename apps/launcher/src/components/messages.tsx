// Notices, banners, empty states, loading placeholders, panels and the live dot.
import { useId, type HTMLAttributes, type ReactNode } from "react";
import { cx } from "./class_names";

export type NoticeTone = "info" | "error" | "test";

/** What a notice tells of the focus and the pointer coming and going. */
export type NoticeWatch = Pick<HTMLAttributes<HTMLDivElement>, "onFocus" | "onBlur" | "onPointerEnter" | "onPointerLeave">;

export interface NoticeProps extends NoticeWatch {
  tone?: NoticeTone;
  action?: ReactNode;
  className?: string;
  /** The notice is all a screen shows (a page that could not load): its text is the page's level-one heading. */
  heading?: boolean;
  children?: ReactNode;
}

export function Notice({ tone = "info", action, className, heading, children, ...watch }: NoticeProps) {
  const Text = heading ? "h1" : "div";
  return (
    <div
      className={cx("vx-notice", `vx-notice-${tone}`, tone === "error" && "is-error", className)}
      role={tone === "error" ? "alert" : "status"}
      {...watch}
    >
      <Text className="vx-notice-text">{children}</Text>
      {action && <div className="vx-notice-action">{action}</div>}
    </div>
  );
}

// A region named by its label holds the note, so that the strip above both
// views belongs to a landmark like the rest of the page.
export function EnvironmentBanner({ label, text }: { label: ReactNode; text: ReactNode }) {
  const labelId = useId();
  return (
    <section className="vx-env-banner" aria-labelledby={labelId}>
      <p role="note">
        <span id={labelId} className="vx-env-label">{label}</span> <span>{text}</span>
      </p>
    </section>
  );
}

export function EmptyState({ title, text, action }: { title: ReactNode; text?: ReactNode; action?: ReactNode }) {
  return (
    <div className="vx-empty">
      <span className="vx-empty-line" aria-hidden="true" />
      <p className="vx-heading vx-empty-title">{title}</p>
      {text && <p className="vx-empty-text">{text}</p>}
      {action && <div className="vx-empty-action">{action}</div>}
    </div>
  );
}

export function LoadingPlaceholder({ arch, width, height, className }: { arch?: boolean; width?: string | number; height?: string | number; className?: string }) {
  return <div className={cx("vx-skeleton", arch && "is-arch", className)} style={{ width, height }} aria-hidden="true" />;
}

/** A stack of placeholders standing in for rows that are loading. */
export function LoadingRows({ count = 3, height = 56 }: { count?: number; height?: number }) {
  return (
    <div className="vx-loading-rows" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <LoadingPlaceholder key={i} height={height} />
      ))}
    </div>
  );
}

export function Panel({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cx("vx-panel", className)}>{children}</div>;
}

export function LiveDot() {
  return <span className="vx-live-dot" aria-hidden="true" />;
}
