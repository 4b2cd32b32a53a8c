// Text that players and creators wrote (titles, names, descriptions, search
// texts) shown inside the interface's own sentences. It keeps its own writing
// direction, so a right-to-left name cannot pull the punctuation and numbers
// around it into its run, and it may wrap anywhere rather than run out of its
// column (the `vx-user` rule of the base style sheet).
import { Fragment, type ReactNode } from "react";

/**
 * The user's text for a sentence that becomes an attribute (a label, a
 * tooltip, an image's text), where no element can isolate it: between FIRST
 * STRONG ISOLATE and POP DIRECTIONAL ISOLATE, the same isolation in
 * characters, so a right-to-left name cannot pull the words after it into
 * its run when the sentence is shown or read out.
 */
export function isolated(text: string): string {
  return `\u2068${text}\u2069`;
}

/** Stands for the user's text in a catalogue sentence until `fillUser` puts it in. */
export const USER_MARK = "\uE000";

export function UserText({ children }: { children: ReactNode }) {
  return <bdi className="vx-user">{children}</bdi>;
}

/**
 * A catalogue sentence rendered with USER_MARK in place of each user text,
 * with the texts put back, in order, each isolated.
 */
export function fillUser(sentence: string, ...texts: string[]): ReactNode {
  const parts = sentence.split(USER_MARK);
  return parts.map((part, i) => (
    <Fragment key={i}>
      {part}
      {i < parts.length - 1 && <UserText>{texts[i] ?? ""}</UserText>}
    </Fragment>
  ));
}
