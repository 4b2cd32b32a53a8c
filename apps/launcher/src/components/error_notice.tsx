// The error notice of a failed load or action: the text of the failure and,
// when the step can be tried again, a small "Try again" button.
import { useBundle } from "../i18n/context";
import { Button } from "./button";
import { Notice } from "./messages";

export function ErrorNotice({ message, retry, className, heading }: { message: string; retry?: () => void; className?: string; heading?: boolean }) {
  const b = useBundle();
  return (
    <Notice tone="error" className={className} heading={heading} action={retry ? <Button size="sm" onClick={retry}>{b.t.store.retry}</Button> : undefined}>
      {message}
    </Notice>
  );
}
