// Plain number text for counted catalogue entries, per locale, cached.
const cache = new Map<string, Intl.NumberFormat>();

export function numberText(tag: string, n: number): string {
  let nf = cache.get(tag);
  if (!nf) {
    nf = new Intl.NumberFormat(tag);
    cache.set(tag, nf);
  }
  return nf.format(n);
}
