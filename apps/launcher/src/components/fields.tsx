// Form fields: the labelled column around a control, the search field, the
// checkbox and the chip toggle.
import { cloneElement, isValidElement, type InputHTMLAttributes, type ReactElement, type ReactNode } from "react";
import { cx } from "./class_names";
import { countedName, Tag } from "./marks";

export interface FieldProps {
  id: string;
  label: ReactNode;
  hideLabel?: boolean;
  hint?: ReactNode;
  error?: ReactNode;
  className?: string;
  /** One control (input, textarea or select); it is given the id and the description. */
  children: ReactElement<Record<string, unknown>>;
}

export function Field({ id, label, hideLabel, hint, error, className, children }: FieldProps) {
  const described = [hint ? `${id}-hint` : null, error ? `${id}-error` : null].filter(Boolean).join(" ") || undefined;
  const control = isValidElement(children)
    ? cloneElement(children, {
        id,
        "aria-describedby": described,
        "aria-invalid": error ? true : undefined,
        className: cx(children.props.className as string | undefined, error ? "is-error" : null),
      })
    : children;
  return (
    <div className={cx("vx-field", error ? "is-error" : null, className)}>
      <label htmlFor={id} className={cx("vx-field-label", hideLabel && "vx-visually-hidden")}>{label}</label>
      {control}
      {hint && <p id={`${id}-hint`} className="vx-field-hint vx-muted vx-small">{hint}</p>}
      {error && <p id={`${id}-error`} className="vx-field-error vx-small" role="alert">{error}</p>}
    </div>
  );
}

export function TextInput({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type="text" {...rest} className={cx("vx-input", className)} />;
}

export function TextArea({ className, ...rest }: React.TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea {...rest} className={cx("vx-input vx-textarea", className)} />;
}

export function Select({ className, ...rest }: React.SelectHTMLAttributes<HTMLSelectElement>) {
  return <select {...rest} className={cx("vx-input vx-select", className)} />;
}

export interface SearchFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type"> {
  id: string;
  label: string;
  /** The name of the search region: a page with two searches tells them apart by it. */
  landmark: string;
}

export function SearchField({ id, label, landmark, placeholder, className, ...rest }: SearchFieldProps) {
  return (
    <div className={cx("vx-search", className)} role="search" aria-label={landmark}>
      <label htmlFor={id} className="vx-visually-hidden">{label}</label>
      <svg className="vx-search-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
        <circle cx="7" cy="7" r="5" fill="none" stroke="currentColor" strokeWidth="1.5" />
        <path d="M11 11l3.5 3.5" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      </svg>
      <input {...rest} id={id} type="search" className="vx-input vx-search-input" placeholder={placeholder ?? label} autoComplete="off" />
    </div>
  );
}

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type"> {
  label: ReactNode;
}

export function Checkbox({ label, className, ...rest }: CheckboxProps) {
  return (
    <label className={cx("vx-check", className)}>
      <input {...rest} type="checkbox" className="vx-check-input" />
      <span className="vx-check-box" aria-hidden="true">
        <svg viewBox="0 0 16 16" focusable="false"><path d="M3.5 8.5l3 3 6-7" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" /></svg>
      </span>
      <span className="vx-check-label">{label}</span>
    </label>
  );
}

export interface ChipProps {
  pressed: boolean;
  count?: number | string;
  disabled?: boolean;
  onClick?: () => void;
  children?: ReactNode;
}

export function Chip({ pressed, count, disabled, onClick, children }: ChipProps) {
  return (
    <button
      type="button"
      className={cx("vx-chip", pressed && "is-active")}
      aria-pressed={pressed}
      aria-label={count !== undefined ? countedName(children, count) : undefined}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
      {count !== undefined && (
        <>
          {" "}
          <Tag>{count}</Tag>
        </>
      )}
    </button>
  );
}
