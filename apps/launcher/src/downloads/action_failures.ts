// Where the install views report a failed action. The back end answers these
// failures to the command only, so without this they would go unseen.
import { createContext, useContext } from "react";

export type ReportFailure = (failure: unknown) => void;

const ActionFailureContext = createContext<ReportFailure>(() => undefined);

export const ActionFailureProvider = ActionFailureContext.Provider;

export function useReportFailure(): ReportFailure {
  return useContext(ActionFailureContext);
}
