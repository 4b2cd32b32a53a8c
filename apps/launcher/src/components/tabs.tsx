// Tabs with roving focus: only the selected tab is in the tab order; arrows
// wrap around, Home and End jump to the ends.
import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "./class_names";
import { moveFocus } from "./focus";
import { countedName, Tag } from "./marks";

export interface TabItem {
  id: string;
  label: ReactNode;
  count?: number | string;
}

export interface TabsProps {
  label: string;
  items: readonly TabItem[];
  value: string;
  onChange: (id: string) => void;
  idPrefix: string;
}

/** Index of the tab a key moves to from `current`, or null when the key does not move. */
export function tabTarget(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowLeft":
      return (current - 1 + count) % count;
    case "ArrowRight":
      return (current + 1) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export function Tabs({ label, items, value, onChange, idPrefix }: TabsProps) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const current = items.findIndex((t) => t.id === value);
    const next = tabTarget(event.key, current < 0 ? 0 : current, items.length);
    if (next === null) return;
    event.preventDefault();
    const item = items[next]!;
    onChange(item.id);
    moveFocus(refs.current[next]);
  };
  return (
    <div className="vx-tabs" role="tablist" aria-label={label} onKeyDown={onKeyDown}>
      {items.map((item, i) => {
        const selected = item.id === value;
        return (
          <button
            key={item.id}
            ref={(el) => {
              refs.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`${idPrefix}-tab-${item.id}`}
            aria-controls={`${idPrefix}-panel-${item.id}`}
            aria-selected={selected}
            aria-label={item.count !== undefined ? countedName(item.label, item.count) : undefined}
            tabIndex={selected ? 0 : -1}
            className={cx("vx-tab", selected && "is-active")}
            onClick={() => onChange(item.id)}
          >
            {item.label}
            {item.count !== undefined && (
              <>
                {" "}
                <Tag>{item.count}</Tag>
              </>
            )}
          </button>
        );
      })}
    </div>
  );
}

export function TabPanel({ idPrefix, id, active, children }: { idPrefix: string; id: string; active: boolean; children?: ReactNode }) {
  return (
    <div
      className="vx-tab-panel"
      role="tabpanel"
      id={`${idPrefix}-panel-${id}`}
      aria-labelledby={`${idPrefix}-tab-${id}`}
      hidden={!active}
    >
      {active ? children : null}
    </div>
  );
}
