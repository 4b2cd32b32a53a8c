import { useBundle } from "./context";
import { LOCALES, type Locale } from "./locales";

export interface LanguagePickerProps {
  onChange: (locale: Locale) => void;
}

export function LanguagePicker({ onChange }: LanguagePickerProps) {
  const { locale, t } = useBundle();
  return (
    <label className="vx-lang">
      <span className="vx-visually-hidden">{t.language.label}</span>
      <svg className="vx-lang-icon" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
        <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
        <path d="M1.5 8h13M8 1.5c2 2 2.6 4 2.6 6.5S10 12.5 8 14.5M8 1.5C6 3.5 5.4 5.5 5.4 8S6 12.5 8 14.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
      </svg>
      <select
        className="vx-lang-select"
        value={locale}
        onChange={(e) => onChange(e.currentTarget.value as Locale)}
      >
        {LOCALES.map((l) => (
          <option key={l.code} value={l.code} lang={l.code}>
            {l.name}
          </option>
        ))}
      </select>
    </label>
  );
}
