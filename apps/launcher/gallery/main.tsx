// A page showing every kit component in the states the browser tests check.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import {
  Badge, Button, Card, Checkbox, Chip, DailyChart, Dialog, EmptyState, EnvironmentBanner, Field, Funnel, LoadingRows,
  Logo, Menu, Notice, NumberStamp, ProgressBar, RelativeTime, RingMeter, Row, SearchField, ShareBar,
  Sparkline, StatTile, TabPanel, Tabs, TextInput, type DailyDay,
} from "../src/components";
import { bundle } from "../src/i18n/bundle";
import { BundleProvider } from "../src/i18n/context";
import { NotificationList } from "../src/screens/notifications/notification_list";
import type { Notification } from "../src/schemas/notifications";

/** Service text that would run script if it were ever injected as markup. */
const HOSTILE = `<img src=x onerror="document.body.dataset.injected='yes'"><b>Bold</b> & "quoted"`;

const NOW = Date.now();
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

function zeroDays(n: number): DailyDay[] {
  return Array.from({ length: n }, (_, i) => ({ day: `2026-11-${String(i + 1).padStart(2, "0")}`, value: 0, shown: "0 min" }));
}
const SOME_DAYS: DailyDay[] = [3, 0, 7, 7, 2].map((value, i) => ({ day: `2026-12-0${i + 1}`, value, shown: `${value} players` }));

const NOTES: Notification[] = [
  {
    id: "9f8e7d6c-5b4a-4321-8fed-cba987654321",
    kind: "publish_access.rejected",
    title: "ignored",
    body: "ignored",
    action: { target: "workshop", label: "ignored", path: "/workshop" },
    data: { studio_name: HOSTILE, reason: HOSTILE },
    read_at: null,
    created_at: ago(120),
  },
  {
    id: "0b7e4c9a-2f1d-4e8a-9c3b-5d6e7f8a9b0c",
    kind: "publish_access.approved",
    title: "ignored",
    body: "ignored",
    action: null,
    data: { studio_name: "Forge Folk" },
    read_at: ago(60),
    created_at: ago(86_400 * 3),
  },
];

function Section({ id, title, children }: { id: string; title: string; children: React.ReactNode }) {
  return (
    <section id={id} data-testid={id} style={{ padding: 24, borderBottom: "1px solid var(--color-line)", display: "grid", gap: 16 }}>
      <h2 className="vx-heading">{title}</h2>
      {children}
    </section>
  );
}

function TabsDemo() {
  const [tab, setTab] = useState("one");
  const items = [
    { id: "one", label: "One" },
    { id: "two", label: "Two", count: 3 },
    { id: "three", label: "Three" },
  ];
  return (
    <>
      <Tabs label="Demo tabs" items={items} value={tab} onChange={setTab} idPrefix="demo" />
      {items.map((i) => (
        <TabPanel key={i.id} idPrefix="demo" id={i.id} active={tab === i.id}>
          <p>Panel {i.label}</p>
        </TabPanel>
      ))}
    </>
  );
}

function MenuDemo() {
  const [chosen, setChosen] = useState("none");
  return (
    <div style={{ display: "flex", gap: 16, alignItems: "center" }}>
      <Menu
        label="More actions"
        items={[
          { id: "disabled-first", label: "Unavailable", disabled: true, select: () => setChosen("disabled-first") },
          { id: "open", label: "Open folder", select: () => setChosen("open") },
          { id: "verify", label: "Verify files", select: () => setChosen("verify") },
          { id: "uninstall", label: "Uninstall", danger: true, select: () => setChosen("uninstall") },
        ]}
      />
      <output data-testid="menu-chosen">{chosen}</output>
    </div>
  );
}

function DialogDemo() {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [closes, setCloses] = useState(0);
  return (
    <>
      <Button variant="primary" onClick={() => setOpen(true)}>Open dialog</Button>
      <output data-testid="dialog-closes">{closes}</output>
      <Dialog
        open={open}
        busy={busy}
        onClose={() => {
          setCloses((c) => c + 1);
          setOpen(false);
        }}
        title="Uninstall Ember Run?"
        actions={<Button busy={busy} variant="danger">Uninstall</Button>}
      >
        <Checkbox label="Working" checked={busy} onChange={(e) => setBusy(e.currentTarget.checked)} />
      </Dialog>
    </>
  );
}

function Gallery() {
  const [chip, setChip] = useState(false);
  return (
    <main>
      <EnvironmentBanner label="Local" text="Payments are simulated." />
      <Section id="marks" title="Marks">
        <Logo size="md" />
        <div style={{ display: "flex", gap: 8 }}>
          <Badge tone="neutral" icon>Prototype</Badge>
          <Badge tone="demo" icon>Demo</Badge>
          <Badge tone="velmarix" icon size="lg">Velmarix</Badge>
          <NumberStamp number={7} struck />
        </div>
        <div style={{ display: "flex", gap: 8 }}>
          <Button variant="primary">Primary</Button>
          <Button>Quiet</Button>
          <Button variant="ghost">Ghost</Button>
          <Button variant="danger" size="sm">Danger</Button>
          <Button variant="primary" busy data-testid="busy-button">Busy</Button>
          <Chip pressed={chip} count={4} onClick={() => setChip((c) => !c)}>Solo</Chip>
        </div>
      </Section>
      <Section id="tabs" title="Tabs"><TabsDemo /></Section>
      <Section id="menu" title="Menu"><MenuDemo /></Section>
      <Section id="dialog" title="Dialog"><DialogDemo /></Section>
      <Section id="progress" title="Progress">
        {[
          ["below", -0.5],
          ["partial", 0.4],
          ["nearly", 0.996],
          ["above", 1.7],
          ["unknown", Number.NaN],
        ].map(([name, value]) => (
          <div key={name as string} data-testid={`progress-${name}`}>
            <ProgressBar value={value as number} label={`Progress ${name}`} />
          </div>
        ))}
        <div data-testid="progress-paused"><ProgressBar value={0.3} label="Paused" paused compact /></div>
      </Section>
      <Section id="charts" title="Charts">
        <div data-testid="daily-zero"><DailyChart days={zeroDays(7)} label="Playtime per day" /></div>
        <div data-testid="daily-some"><DailyChart days={SOME_DAYS} label="Players per day" /></div>
        <div data-testid="daily-none"><DailyChart days={[]} label="Nothing" /></div>
        <div data-testid="spark-zero" style={{ width: 200 }}><Sparkline values={[0, 0, 0]} label="Flat" /></div>
        <div data-testid="share-zero"><ShareBar part={3} whole={0} label="Share" /></div>
        <RingMeter ratio={0.42} label="Coverage" />
        <div data-testid="funnel">
          <Funnel label="Journey" steps={[{ label: "Visitors", value: 40 }, { label: "Wishlists", value: 0 }, { label: "Installs", value: 0 }, { label: "Players", value: null }]} />
        </div>
        <StatTile label="Installs" value={1234} hint="Last 30 days" />
      </Section>
      <Section id="times" title="Relative times">
        {[59, 60, 3599, 3600, 86_400, 86_400 * 8, 86_400 * 40].map((s) => (
          <div key={s} data-testid={`time-${s}`}><RelativeTime time={ago(s)} now={NOW} /></div>
        ))}
        <div data-testid="time-invalid"><RelativeTime time="sometime soon" now={NOW} /></div>
      </Section>
      <Section id="markup" title="Service text">
        <div data-testid="markup-notice"><Notice tone="error">{HOSTILE}</Notice></div>
        <div data-testid="markup-row"><Row title={HOSTILE} subtitle={HOSTILE} thumbnail="" /></div>
        <ul data-testid="markup-card" style={{ width: 220, listStyle: "none", padding: 0 }}><li><Card title={HOSTILE} href="#game" subtitle={HOSTILE} price="€5.00" /></li></ul>
        <div data-testid="markup-field"><Field id="f" label={HOSTILE} error={HOSTILE}><TextInput defaultValue={HOSTILE} /></Field></div>
        <div data-testid="notes"><NotificationList items={NOTES} onAction={() => {}} onMarkRead={() => {}} onMarkAllRead={() => {}} /></div>
      </Section>
      <Section id="misc" title="Other">
        <SearchField id="search" label="Search games" landmark="Search games" />
        <EmptyState title="Nothing here" text="Add a game to see it." action={<Button>Browse</Button>} />
        <LoadingRows count={2} />
      </Section>
    </main>
  );
}

const root = document.getElementById("root");
const locale = new URLSearchParams(location.search).get("locale") ?? "en";
if (root) {
  createRoot(root).render(
    <StrictMode>
      <BundleProvider value={bundle(locale)}>
        <Gallery />
      </BundleProvider>
    </StrictMode>,
  );
}
