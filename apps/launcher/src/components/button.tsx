// Buttons of the kit, and the spinner a busy button shows in place of its icon.
// A button that becomes disabled while it has focus stays focusable, marked
// unavailable (aria-disabled) and doing nothing, until focus leaves it: a
// disabled element drops its focus to the page's body, and the next Tab
// would start over at the top of the page.
import { useState, type ButtonHTMLAttributes, type FocusEvent, type MouseEvent, type ReactNode } from "react";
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

export function Button({
  variant = "quiet", size = "md", wide, busy, icon, type = "button", className, onClick, onFocus, onBlur, disabled, children, ...rest
}: ButtonProps) {
  const [focused, setFocused] = useState(false);
  const held = Boolean(disabled) && focused;
  const unavailable = busy || held || rest["aria-disabled"] === true || rest["aria-disabled"] === "true";
  const handle = (event: MouseEvent<HTMLButtonElement>) => {
    // A busy or unavailable button stays focusable and announced, but a click must not run its action.
    if (unavailable) {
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
      disabled={held ? undefined : disabled}
      aria-busy={busy || undefined}
      aria-disabled={unavailable || undefined}
      onClick={handle}
      onFocus={(event: FocusEvent<HTMLButtonElement>) => {
        setFocused(true);
        onFocus?.(event);
      }}
      onBlur={(event: FocusEvent<HTMLButtonElement>) => {
        // The window losing focus (to a native dialog, say) leaves the button
        // the page's focused element, to take focus again on return.
        if (document.activeElement !== event.currentTarget) setFocused(false);
        onBlur?.(event);
      }}
    >
      {busy ? <Spinner /> : icon ? <span className="vx-btn-icon" aria-hidden="true">{icon}</span> : null}
      {/* One flex item for a label made of several runs (words around a
          quoted user text), which would otherwise get the gap between icon
          and label between its runs; a plain text is one already. */}
      {typeof children === "string" || children === undefined || children === null ? children : <span className="vx-btn-label">{children}</span>}
    </button>
  );
}
