// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import { usePagedList, type Page, type PagedList } from "./paged_list";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

type Next = (cursor: string) => Promise<Page<string>>;

it("pages on with the query of its first page, and drops a page that comes after the list started again", async () => {
  let list: PagedList<string> | null = null;
  function List({ first, next }: { first: Page<string>; next: Next }) {
    list = usePagedList(first, next, () => "failed");
    return null;
  }
  const asked: string[] = [];
  let answer: (page: Page<string>) => void = () => {};
  const nextOf = (query: string): Next => (cursor) => {
    asked.push(`${query}:${cursor}`);
    return new Promise((resolve) => (answer = resolve));
  };
  const pageA = { items: ["a1"], next_cursor: "a2" };
  root = createRoot(document.createElement("div"));
  act(() => root!.render(<List first={pageA} next={nextOf("a")} />));
  // Other filters asked for, their first page not there yet: the list shown goes on as it began.
  act(() => root!.render(<List first={pageA} next={nextOf("b")} />));
  act(() => list!.more());
  expect(asked).toEqual(["a:a2"]);
  // Their first page arrives before the page asked for: that page belongs to no list shown.
  act(() => root!.render(<List first={{ items: ["b1"], next_cursor: null }} next={nextOf("b")} />));
  await act(async () => answer({ items: ["a2"], next_cursor: null }));
  expect(list!.items).toEqual(["b1"]);
  expect(list!.busy).toBe(false);
});
