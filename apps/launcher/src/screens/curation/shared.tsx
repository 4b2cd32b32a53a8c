// The decision table the curation pages share.
import { RouteLink } from "../../navigation/route_link";
import { TableWrap } from "../../components";
import { useBundle } from "../../i18n/context";
import type { Decision } from "../../schemas/curation";
import { UserText } from "../../components/user_text";

export function DecisionTable({ label, items, withGame }: { label: string; items: readonly Decision[]; withGame: boolean }) {
  const b = useBundle();
  const l = b.t.curation.log;
  return (
    <TableWrap label={label}>
      <table className="cu-table" data-table="decisions">
        <thead>
          <tr>
            <th scope="col">{l.when}</th>
            <th scope="col">{l.curator}</th>
            {withGame && <th scope="col">{l.game}</th>}
            <th scope="col">{l.outcome}</th>
            <th scope="col">{l.number}</th>
            <th scope="col">{l.reason}</th>
          </tr>
        </thead>
        <tbody>
          {items.map((d) => (
            <tr key={d.id}>
              <td className="cu-nowrap">{b.fmt.dateTime(d.decided_at)}</td>
              <td><UserText>{d.curator.display_name ?? d.curator.id}</UserText></td>
              {withGame && (
                <td>
                  <RouteLink route={{ name: "curation.file", id: d.game.id }}><UserText>{d.game.title}</UserText></RouteLink>
                </td>
              )}
              <td>{l.outcomes[d.outcome]}</td>
              <td className="cu-nowrap">{d.velmarix_no === null ? b.t.curation.eventsView.none : `No. ${b.fmt.padNo(d.velmarix_no)}`}</td>
              <td className="cu-reason vx-user-block">{d.reason}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </TableWrap>
  );
}
