// Buttons of the kit, and the spinner a busy button shows in place of its icon.
import type { ButtonHTMLAttributes, MouseEvent, ReactNode } from "react";
import { cx } from "./class_names";

export type ButtonVariant = "primary" | "quiet" | "ghost" | "danger";

export function Spinner() {
  return <span className="vx-spinner" aria-hidden="true" />;
}

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  variant?: ButtonVariant;
  size?: "md" | "sm";
  wide?: boolean;
  busy?: boolean;
  icon?: ReactNode;
  type?: "button" | "submit" | "reset";
}

export function buttonClass(variant: ButtonVariant = "quiet", size: "md" | "sm" = "md", wide = false, busy = false, extra?: string) {
  return cx("vx-btn", `vx-btn-${variant}`, size === "sm" && "is-s", wide && "is-wide", busy && "is-busy", extra);
}

export function Button({ variant = "quiet", size = "md", wide, busy, icon, type = "button", className, onClick, children, ...rest }: ButtonProps) {
  const handle = (event: MouseEvent<HTMLButtonElement>) => {
    // A busy button stays focusable and announced, but a click must not run the action twice.
    if (busy) {
      event.preventDefault();
      return;
    }
    onClick?.(event);
  };
  return (
    <button
      {...rest}
      type={type}
      className={buttonClass(variant, size, wide, busy, className)}
      aria-busy={busy || undefined}
      aria-disabled={busy || rest["aria-disabled"] || undefined}
      onClick={handle}
    >
      {busy ? <Spinner /> : icon ? <span className="vx-btn-icon" aria-hidden="true">{icon}</span> : null}
      {/* One flex item for a label made of several runs (words around a
          quoted user text), which would otherwise get the gap between icon
          and label between its runs; a plain text is one already. */}
      {typeof children === "string" || children === undefined || children === null ? children : <span className="vx-btn-label">{children}</span>}
    </button>
  );
}
