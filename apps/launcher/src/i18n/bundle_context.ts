// The bundle of the current interface locale, for every component below the
// root; before the root provides one, the English bundle.
import { createContext, useContext } from "react";
import { bundle, type Bundle } from "./bundle";

export const BundleContext = createContext<Bundle>(bundle("en"));

export function useBundle(): Bundle {
  return useContext(BundleContext);
}
