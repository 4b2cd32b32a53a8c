// The bundle of the current interface locale, for every screen under the root.
import { createContext, useContext } from "react";
import { bundle, type Bundle } from "./bundle";

const BundleContext = createContext<Bundle>(bundle("en"));

export const BundleProvider = BundleContext.Provider;

export function useBundle(): Bundle {
  return useContext(BundleContext);
}
