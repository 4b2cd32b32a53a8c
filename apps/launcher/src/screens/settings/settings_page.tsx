// The settings page: sharing of play data, language, game folder, account and
// what the client knows about itself.
import { useState } from "react";
import { app } from "../../bridge/commands";
import type { AppInfo, SessionState } from "../../bridge/records";
import { errorText } from "../../bridge/ui_error";
import { Button, Checkbox, Notice, Panel } from "../../components";
import { useBundle } from "../../i18n/context";
import { LanguagePicker } from "../../i18n/language_picker";
import type { Locale } from "../../i18n/locales";
import type { UpdateState } from "../../stores/update";
import { UpdateLine } from "./update_line";

export interface SettingsPageProps {
  info: AppInfo;
  session: SessionState;
  update: UpdateState;
  reloadSession: () => void;
  signOut: () => void;
  changeLanguage: (locale: Locale) => void;
}

export function accountName(session: SessionState): string {
  return session.user?.display_name || session.user?.email || session.last_user?.display_name || "";
}

export function SettingsPage({ info, session, update, reloadSession, signOut, changeLanguage }: SettingsPageProps) {
  const b = useBundle();
  const t = b.t.launcher.settings;
  // Taken when the page opens; only the page's own actions move them.
  const [share, setShare] = useState(session.share_play_data);
  const [folder, setFolder] = useState(info.library_dir);
  const [error, setError] = useState<string | null>(null);

  const toggle = (next: boolean) => {
    setShare(next);
    setError(null);
    app.setConsent(next).then(
      () => reloadSession(),
      (failure: unknown) => {
        setShare(!next);
        setError(errorText(b, failure));
      },
    );
  };

  const chooseFolder = () => {
    setError(null);
    app.chooseLibraryFolder().then(
      (chosen) => {
        if (chosen) setFolder(chosen);
      },
      (failure: unknown) => setError(errorText(b, failure)),
    );
  };

  const ids = info.signing_key_ids;
  const keyLine =
    (ids.length ? t.key(ids.join(", ")) : t.noKey) + (ids.some((id) => id.startsWith("local-")) ? " " + t.devKey : "");

  return (
    <div className="cl-page cl-settings">
      <h1 className="vx-title">{t.title}</h1>
      {error && <Notice tone="error">{error}</Notice>}
      <Panel className="cl-panel">
        <h2 className="vx-subheading">{t.privacy}</h2>
        <Checkbox label={t.share} checked={share} onChange={(e) => toggle(e.currentTarget.checked)} />
        <p className="vx-muted vx-small">{t.always}</p>
        <p className="vx-muted vx-small">{t.crash}</p>
      </Panel>
      <Panel className="cl-panel">
        <h2 className="vx-subheading">{t.language}</h2>
        <LanguagePicker onChange={changeLanguage} />
      </Panel>
      <Panel className="cl-panel">
        <h2 className="vx-subheading">{t.folder}</h2>
        <p className="cl-path">{folder}</p>
        <p className="vx-muted vx-small">{t.folderLead}</p>
        <div>
          <Button size="sm" onClick={chooseFolder}>{t.change}</Button>
        </div>
      </Panel>
      <Panel className="cl-panel">
        <h2 className="vx-subheading">{t.account}</h2>
        {session.signed_in && (
          <>
            <p className="cl-settings-account">{t.signedInAs(accountName(session))}</p>
            <div>
              <Button size="sm" onClick={signOut}>{b.labels.NAV.signOut}</Button>
            </div>
          </>
        )}
      </Panel>
      <Panel className="cl-panel">
        <h2 className="vx-subheading">{t.about}</h2>
        <p className="vx-numeric">{t.version(info.version)}</p>
        {info.build_env !== "production" && <p className="vx-muted vx-small">{t.environment(info.build_env)}</p>}
        <UpdateLine state={update} />
        <p className="vx-muted vx-small">{t.unsigned}</p>
        <p className="vx-muted vx-small cl-settings-key">{keyLine}</p>
      </Panel>
    </div>
  );
}
