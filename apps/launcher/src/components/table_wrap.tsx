// The box a table sits in when it may be wider than its column: it scrolls
// sideways. A keyboard scrolls only what holds focus, so the box is in the
// tab order, and as a named region it says what a user has landed on.
import type { ReactNode } from "react";

export function TableWrap({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div className="vx-table-wrap" role="region" aria-label={label} tabIndex={0}>
      {children}
    </div>
  );
}
