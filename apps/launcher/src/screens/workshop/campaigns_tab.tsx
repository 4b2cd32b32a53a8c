// The Campaigns tab: campaigns with their tracked links, and the funnel of
// each link from the click to the revenue.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useResource } from "../../api/use_resource";
import { useConsoleHost } from "../../navigation/hosts";
import { Button, copyText, EmptyState, ErrorNotice, Field, Funnel, LoadingRows, Notice, Select, TableWrap, Tag, TextInput } from "../../components";
import { useBundle } from "../../i18n/context";
import type { Campaign, CampaignLink, Funnel as FunnelData, FunnelRow } from "../../schemas/workshop";
import { CAMPAIGN_CHANNELS, type CampaignChannel } from "../../schemas/values";
import { ACQUISITION_COLUMNS, cellOf, RETENTION_COLUMNS, rowTitle, type Column } from "./funnel_cells";
import type { TabProps } from "./game_page";
import { failureText } from "./shared";
import { trimText } from "../../schemas/fields";

export function channelLabel(channel: string, labels: Record<CampaignChannel, string>): string {
  return Object.hasOwn(labels, channel) ? labels[channel as CampaignChannel] : channel;
}

export function SampleDataNotice() {
  const b = useBundle();
  return (
    <Notice tone="test">
      <strong>{b.t.workshop.sampleData.label}.</strong> {b.t.workshop.sampleData.text}
    </Notice>
  );
}

export function CampaignsTab({ game }: TabProps) {
  const host = useConsoleHost();
  const b = useBundle();
  const c = b.t.workshop.campaigns;
  const campaigns = useResource(() => host.api.workshop.campaigns(game.id), [host.api, game.id]);
  const funnel = useResource(() => host.api.workshop.funnel(game.id), [host.api, game.id]);
  const reloadBoth = () => {
    campaigns.reload();
    funnel.reload();
  };

  let list;
  if (campaigns.data === undefined && campaigns.error !== undefined)
    list = <ErrorNotice message={failureText(campaigns.error, b)} retry={campaigns.reload} />;
  else if (campaigns.data === undefined) list = <LoadingRows count={2} />;
  else if (campaigns.data.items.length === 0) list = <EmptyState title={c.empty} text={c.emptyHint} />;
  else list = campaigns.data.items.map((campaign) => <CampaignPanel key={campaign.id} campaign={campaign} created={reloadBoth} />);

  return (
    <div className="ws-stack">
      <div className="vx-panel">
        <p>{c.intro}</p>
        {game.status !== "released" && <p className="vx-small vx-muted">{c.notReleased}</p>}
      </div>
      <NewCampaignForm gameId={game.id} created={reloadBoth} />
      {list}
      <FunnelSection funnel={funnel.data} error={funnel.error} loading={funnel.loading} reload={funnel.reload} />
    </div>
  );
}

function NewCampaignForm({ gameId, created }: { gameId: string; created: () => void }) {
  const host = useConsoleHost();
  const b = useBundle();
  const c = b.t.workshop.campaigns;
  const [name, setName] = useState("");
  const [channel, setChannel] = useState<CampaignChannel>("other");
  const [nameError, setNameError] = useState(false);
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const trimmed = trimText(name);
    setNameError(trimmed === "");
    if (trimmed === "") return;
    setSending(true);
    setFailure(null);
    try {
      await host.api.workshop.createCampaign(gameId, { name: trimmed, channel });
      setName("");
      created();
    } catch (error) {
      setFailure(failureText(error, b));
    } finally {
      setSending(false);
    }
  };

  return (
    <form className="vx-panel ws-stack" onSubmit={(e) => void submit(e)} noValidate aria-labelledby="ws-new-campaign">
      <h2 id="ws-new-campaign" className="vx-heading">{c.newCampaign}</h2>
      <div className="ws-form-row">
        <Field id="ws-campaign-name" label={c.name} error={nameError ? b.t.workshop.form.required : undefined}>
          <TextInput value={name} maxLength={80} onChange={(e) => setName(e.currentTarget.value)} />
        </Field>
        <Field id="ws-campaign-channel" label={c.channel}>
          <Select value={channel} onChange={(e) => setChannel(e.currentTarget.value as CampaignChannel)}>
            {CAMPAIGN_CHANNELS.map((ch) => (
              <option key={ch} value={ch}>{c.channels[ch]}</option>
            ))}
          </Select>
        </Field>
      </div>
      {failure && <Notice tone="error">{failure}</Notice>}
      <div className="ws-actions">
        <Button type="submit" variant="primary" busy={sending} disabled={sending}>{c.create}</Button>
      </div>
    </form>
  );
}

function CampaignPanel({ campaign, created }: { campaign: Campaign; created: () => void }) {
  const b = useBundle();
  const c = b.t.workshop.campaigns;
  return (
    <section className="vx-panel ws-campaign ws-stack" aria-labelledby={`ws-campaign-${campaign.id}`}>
      <div className="ws-campaign-head">
        <h2 id={`ws-campaign-${campaign.id}`} className="vx-heading">{campaign.name}</h2>
        <Tag>{channelLabel(campaign.channel, c.channels)}</Tag>
      </div>
      {campaign.links.length === 0 ? (
        <p className="vx-small vx-muted">{c.noLinks}</p>
      ) : (
        <ul className="ws-links" role="list">
          {campaign.links.map((link) => <LinkItem key={link.id} link={link} />)}
        </ul>
      )}
      <NewLinkForm campaign={campaign} created={created} />
    </section>
  );
}

function LinkItem({ link }: { link: CampaignLink }) {
  const c = useBundle().t.workshop.campaigns;
  return (
    <li className="ws-link">
      <p className="ws-link-label">{link.label}</p>
      <CopyRow label={c.link} value={link.url} />
      <CopyRow label={c.short} value={link.short_url} />
    </li>
  );
}

function CopyRow({ label, value }: { label: string; value: string }) {
  const c = useBundle().t.workshop.campaigns;
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    if (!(await copyText(value))) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 2000);
  };
  return (
    <div className="ws-copy-row">
      <span className="ws-copy-label vx-small vx-muted">{label}</span>
      <code className="ws-copy-value">{value}</code>
      <Button size="sm" aria-label={c.copyLabel(label.toLowerCase())} onClick={() => void copy()}>
        <span aria-live="polite">{copied ? c.copied : c.copy}</span>
      </Button>
    </div>
  );
}

function NewLinkForm({ campaign, created }: { campaign: Campaign; created: () => void }) {
  const host = useConsoleHost();
  const b = useBundle();
  const c = b.t.workshop.campaigns;
  const empty = { label: "", utm_source: "", utm_medium: "", utm_content: "" };
  const [values, setValues] = useState(empty);
  const [labelError, setLabelError] = useState(false);
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const id = `ws-link-${campaign.id}`;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const label = trimText(values.label);
    setLabelError(label === "");
    if (label === "") return;
    const utm: Record<string, string> = {};
    for (const key of ["utm_source", "utm_medium", "utm_content"] as const) {
      const v = values[key].trim();
      if (v !== "") utm[key] = v;
    }
    setSending(true);
    setFailure(null);
    try {
      await host.api.workshop.createCampaignLink(campaign.id, { label, ...utm });
      setValues(empty);
      created();
    } catch (error) {
      setFailure(failureText(error, b));
    } finally {
      setSending(false);
    }
  };
  const field = (key: keyof typeof empty) => (e: React.ChangeEvent<HTMLInputElement>) => {
    const value = e.currentTarget.value;
    setValues((v) => ({ ...v, [key]: value }));
  };

  return (
    <form className="ws-new-link ws-stack" onSubmit={(e) => void submit(e)} noValidate aria-label={`${c.newLink}: ${campaign.name}`}>
      <h3 className="ws-subheading">{c.newLink}</h3>
      <Field id={`${id}-label`} label={c.label} hint={c.labelHint} error={labelError ? b.t.workshop.form.required : undefined}>
        <TextInput value={values.label} maxLength={80} onChange={field("label")} />
      </Field>
      <div className="ws-form-row is-three">
        <Field id={`${id}-source`} label={c.utmSource}>
          <TextInput value={values.utm_source} maxLength={80} onChange={field("utm_source")} />
        </Field>
        <Field id={`${id}-medium`} label={c.utmMedium}>
          <TextInput value={values.utm_medium} maxLength={80} onChange={field("utm_medium")} />
        </Field>
        <Field id={`${id}-content`} label={c.utmContent}>
          <TextInput value={values.utm_content} maxLength={80} onChange={field("utm_content")} />
        </Field>
      </div>
      {failure && <Notice tone="error">{failure}</Notice>}
      <div className="ws-actions">
        <Button type="submit" busy={sending} disabled={sending}>{c.addLink}</Button>
      </div>
    </form>
  );
}

function HiddenMark({ minCohort }: { minCohort: number }) {
  const b = useBundle();
  const c = b.t.workshop.campaigns;
  return (
    <span className="vx-muted ws-hidden" title={c.hiddenWhy(b.fmt.number(minCohort))}>{c.hidden}</span>
  );
}

function FunnelSection({ funnel, error, loading, reload }: {
  funnel: FunnelData | undefined; error: unknown; loading: boolean; reload: () => void;
}) {
  const b = useBundle();
  const c = b.t.workshop.campaigns;
  let body;
  if (funnel === undefined && error !== undefined) body = <ErrorNotice message={failureText(error, b)} retry={reload} />;
  else if (funnel === undefined) body = <LoadingRows count={2} />;
  else if (funnel.rows.length === 0 && funnel.organic === null) body = <EmptyState title={c.funnelEmpty} />;
  else {
    const rows: Array<{ row: FunnelRow; organic: boolean }> = [
      ...funnel.rows.map((row) => ({ row, organic: false })),
      ...(funnel.organic ? [{ row: funnel.organic, organic: true }] : []),
    ];
    const share = funnel.coverage.coverage;
    body = (
      <>
        <Glance rows={rows} minCohort={funnel.min_cohort} />
        <FunnelTable id="ws-funnel-acquisition" title={c.blocks.acquisition} columns={ACQUISITION_COLUMNS} rows={rows} minCohort={funnel.min_cohort} />
        <FunnelTable id="ws-funnel-retention" title={c.blocks.retention} columns={RETENTION_COLUMNS} rows={rows} minCohort={funnel.min_cohort} />
        <p className="vx-small vx-muted">
          {c.coverage(
            b.fmt.number(funnel.coverage.clicks_with_consent),
            b.fmt.number(funnel.coverage.clicks),
            share === null ? null : b.fmt.percent(share),
          )}
        </p>
        <p className="vx-small vx-muted">
          {c.cohort(b.fmt.number(funnel.min_cohort))} {c.internal}
        </p>
        <p className="vx-small vx-muted">
          {b.t.workshop.stats.lowerBound} {c.spendCut}
        </p>
      </>
    );
  }
  return (
    <section className="ws-stack ws-funnel" aria-labelledby="ws-funnel-heading">
      <div className="ws-campaign-head">
        <h2 id="ws-funnel-heading" className="vx-heading">{c.funnel}</h2>
        <Button
          size="sm"
          busy={loading && funnel !== undefined}
          aria-label={b.t.store.game.actionFor(b.t.workshop.builds.refresh, c.funnel)}
          onClick={reload}
        >
          {b.t.workshop.builds.refresh}
        </Button>
      </div>
      <p className="vx-small vx-muted">{c.period} {c.attribution}</p>
      {funnel?.sample_data && <SampleDataNotice />}
      {body}
    </section>
  );
}

function Glance({ rows, minCohort }: { rows: Array<{ row: FunnelRow; organic: boolean }>; minCohort: number }) {
  const b = useBundle();
  const c = b.t.workshop.campaigns;
  const cols = c.cols;
  return (
    <section className="ws-stack" aria-label={b.t.charts.glance}>
      <h3 className="ws-subheading">{b.t.charts.glance}</h3>
      <div className="ws-glance">
        {rows.map(({ row, organic }, i) => {
          const title = rowTitle(row, organic, b);
          // A withheld rate shows the hidden mark, its reason as the step's tooltip.
          const rate = (label: string, value: number | null) =>
            value === null
              ? { label: <span title={c.hiddenWhy(b.fmt.number(minCohort))}>{label}</span>, value: null, shown: c.hidden }
              : { label, value, shown: b.fmt.percent(value) };
          return (
            <div key={i} className="vx-panel ws-glance-panel">
              <h4 className="ws-glance-title">{title}</h4>
              <Funnel
                label={`${c.blocks.acquisition} · ${title}`}
                steps={[
                  { label: cols.clicks, value: row.clicks },
                  { label: cols.visitors, value: row.visitors },
                  { label: cols.downloads, value: row.client_download_clicks },
                  { label: cols.installs, value: row.installs },
                  { label: cols.players, value: row.players },
                  { label: cols.buyers, value: row.buyers },
                ]}
              />
              <p className="vx-small vx-muted">{c.blocks.retention}</p>
              <Funnel
                label={`${c.blocks.retention} · ${title}`}
                scaleMax={1}
                conversion={false}
                steps={[
                  rate(cols.d1, row.d1_retention),
                  rate(cols.d7, row.d7_retention),
                  rate(cols.d30, row.d30_retention),
                ]}
              />
            </div>
          );
        })}
      </div>
      <p className="vx-small vx-muted">{b.t.charts.glanceNote}</p>
    </section>
  );
}

function FunnelTable({ id, title, columns, rows, minCohort }: {
  id: string; title: string; columns: readonly Column[]; rows: Array<{ row: FunnelRow; organic: boolean }>; minCohort: number;
}) {
  const b = useBundle();
  const cols = b.t.workshop.campaigns.cols;
  return (
    // The table's box is the landmark, named by this title; a section named the same around it would repeat it.
    <div className="ws-stack">
      <h3 id={`${id}-title`} className="ws-subheading">{title}</h3>
      <TableWrap label={title}>
        <table id={id} className="ws-table ws-funnel-table">
          <thead>
            <tr>
              <th scope="col">{cols.link}</th>
              {columns.map((col) => (
                <th key={col.key} scope="col" className={col.imported ? "ws-num ws-imported" : "ws-num"}>{cols[col.key]}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map(({ row, organic }, i) => (
              <tr key={i}>
                <th scope="row">{rowTitle(row, organic, b)}</th>
                {columns.map((col) => {
                  const cell = cellOf(col.kind, row[col.field] as number | null, b);
                  return (
                    <td key={col.key} className={col.imported ? "ws-num ws-imported" : "ws-num"}>
                      {"hidden" in cell ? <HiddenMark minCohort={minCohort} /> : cell.text}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </TableWrap>
    </div>
  );
}
