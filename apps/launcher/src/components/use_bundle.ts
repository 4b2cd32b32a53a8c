// The kit reads texts and formatters of the current locale through the root's bundle.
export { useBundle } from "../i18n/context";
export type { Bundle as KitBundle } from "../i18n/bundle";
