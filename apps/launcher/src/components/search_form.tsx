// A search of a list: one text field and its button, and room for further
// filters between them. The trimmed text is what it submits; an empty one is
// no search.
import { useState, type FormEvent, type ReactNode } from "react";
import { Button } from "./button";
import { TextInput } from "./fields";
import { useBundle } from "./use_bundle";

export function SearchForm({ id, label, q, submit, extra }: {
  id: string; label: string; q: string | undefined; submit: (q: string | undefined) => void; extra?: ReactNode;
}) {
  const b = useBundle();
  const [text, setText] = useState(q ?? "");
  // The form stays on the page when its search changes: a search set from
  // elsewhere (back, a link) shows in the field.
  const [shown, setShown] = useState(q);
  if (shown !== q) {
    setShown(q);
    setText(q ?? "");
  }
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = text.trim();
    submit(trimmed === "" ? undefined : trimmed);
  };
  return (
    <form className="vx-search-form" role="search" aria-label={label} onSubmit={onSubmit}>
      <div className="vx-search-form-field">
        <label htmlFor={id} className="vx-field-label">{label}</label>
        <TextInput id={id} type="search" value={text} maxLength={120} onChange={(e) => setText(e.currentTarget.value)} />
      </div>
      {extra}
      <Button type="submit">{b.t.ux.search}</Button>
    </form>
  );
}
