// A table of records under its column headings, in the box that lets it
// scroll sideways; a line saying there is nothing when it has no row.
import { isValidElement, type ReactElement, type ReactNode } from "react";
import { TableWrap } from "./table_wrap";
import { useBundle } from "./use_bundle";

/**
 * A column's heading: its text; a heading of numbers, aligned with them; one
 * over a column of buttons, read out but not shown; or a heading cell of its
 * own (one that sorts, say).
 */
export type Column = string | { label: string; numbers?: true; unseen?: true } | ReactElement;

export const numberColumn = (label: string): Column => ({ label, numbers: true });
export const buttonColumn = (label: string): Column => ({ label, unseen: true });

function ColumnHead({ column }: { column: Column }) {
  if (isValidElement(column)) return column;
  const { label, numbers, unseen } = typeof column === "string" ? { label: column } : column;
  return (
    <th scope="col" className={numbers ? "is-num" : undefined}>
      {unseen ? <span className="vx-visually-hidden">{label}</span> : label}
    </th>
  );
}

/** A table under its column headings, or "Nothing to show." when it has no row. */
export function DataTable({ label, columns, rows, name }: { label: string; columns: readonly Column[]; rows: ReactNode[]; name?: string }) {
  const b = useBundle();
  if (rows.length === 0) return <p className="vx-none vx-muted">{b.t.ux.empty}</p>;
  return (
    <TableWrap label={label}>
      <table className="vx-data-table" data-table={name}>
        <thead>
          <tr>
            {columns.map((column, index) => (
              // The columns of a table are fixed, so their places are their keys.
              <ColumnHead key={index} column={column} />
            ))}
          </tr>
        </thead>
        <tbody>{rows}</tbody>
      </table>
    </TableWrap>
  );
}
