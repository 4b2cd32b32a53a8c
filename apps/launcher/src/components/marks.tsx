// Small marks: badges, the number stamp, state icons, tags, the logo and the ember line.
import type { ReactNode } from "react";
import { cx } from "./class_names";

export type BadgeTone = "neutral" | "demo" | "velmarix";
const LIT_BARS: Record<BadgeTone, number> = { neutral: 1, demo: 2, velmarix: 3 };

/** Three rounded bars of heights 5, 8 and 12 in a 16 box; the tone decides how many are lit. */
export function SignalBars({ tone, size = 14 }: { tone: BadgeTone; size?: number }) {
  const lit = LIT_BARS[tone];
  const bars = [5, 8, 12];
  return (
    <svg className="vx-bars" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      {bars.map((h, i) => (
        <rect key={h} x={1 + i * 5.5} y={14 - h} width={3.5} height={h} rx={1.2} fill="currentColor" opacity={i < lit ? 1 : 0.3} />
      ))}
    </svg>
  );
}

export interface BadgeProps {
  tone?: BadgeTone;
  size?: "md" | "lg";
  onArt?: boolean;
  icon?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Badge({ tone = "neutral", size = "md", onArt, icon, className, children }: BadgeProps) {
  return (
    <span className={cx("vx-badge", `vx-badge-${tone}`, size === "lg" && "is-l", onArt && "is-on-art", className)}>
      {icon && <SignalBars tone={tone} size={size === "lg" ? 18 : 14} />}
      {children}
    </span>
  );
}

export function padNo(n: number): string {
  return String(n).padStart(3, "0");
}

export function NumberStamp({ number, size = "md", struck }: { number: number; size?: "md" | "lg"; struck?: boolean }) {
  return (
    <Badge tone="velmarix" size={size} icon className={cx("vx-stamp", struck && "is-struck")}>
      <span className="vx-numeric">Velmarix No. {padNo(number)}</span>
    </Badge>
  );
}

export function StateIcon({ tone, label }: { tone: BadgeTone; label: string }) {
  return (
    <span className={cx("vx-state-icon", `vx-badge-${tone}`)} role="img" aria-label={label}>
      <SignalBars tone={tone} />
    </span>
  );
}

export function Tag({ hot, className, children }: { hot?: boolean; className?: string; children?: ReactNode }) {
  return <p className={cx("vx-tag", hot && "is-hot", className)}>{children}</p>;
}

/**
 * The name of a control that shows a count as a tag after its label, read
 * with a pause between them ("Installed, 2"); the control's text keeps a
 * space there, so that the name holds what it shows. Undefined when the
 * label is not a text, which then names the control by itself.
 */
export function countedName(label: ReactNode, count: ReactNode): string | undefined {
  const text = (value: ReactNode) => (typeof value === "string" || typeof value === "number" ? String(value) : null);
  const [l, c] = [text(label), text(count)];
  return l === null || c === null ? undefined : `${l}, ${c}`;
}

const ARCH = "M6 44V22a18 18 0 0 1 36 0v22h-8V23a10 10 0 0 0-20 0v21z";
const CORE = "M19.5 44V25a4.5 4.5 0 0 1 9 0v19z";

export function ArchMark() {
  return (
    <svg className="vx-logo-mark" viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path className="vx-logo-wall" d={ARCH} />
      <path className="vx-logo-core" d={CORE} />
    </svg>
  );
}

export interface LogoProps {
  size?: "sm" | "md" | "xl";
  href?: string;
  onClick?: (event: React.MouseEvent<HTMLAnchorElement>) => void;
  symbolOnly?: boolean;
  label?: string;
}

export function Logo({ size = "md", href, onClick, symbolOnly, label = "Velmarix" }: LogoProps) {
  const content = (
    <>
      <ArchMark />
      <span className={cx("vx-logo-name", symbolOnly && "vx-visually-hidden")}>velmarix</span>
    </>
  );
  const className = cx("vx-logo", size === "sm" && "is-s", size === "xl" && "is-l");
  if (href !== undefined) {
    return (
      <a className={className} href={href} onClick={onClick} aria-label={label}>
        {content}
      </a>
    );
  }
  return (
    <span className={className} role="img" aria-label={label}>
      {content}
    </span>
  );
}

export function EmberLine({ className }: { className?: string }) {
  return <div className={cx("vx-ember", className)} aria-hidden="true" />;
}
