// The store screen as it stood before the store screens: an empty placeholder.
// The bundle benchmark builds the page with this in place of the real screens.
import { useStoreHost } from "../src/navigation/hosts";
import { EmptyState } from "../src/components";
import { useBundle } from "../src/i18n/context";

export function StoreScreen() {
  const host = useStoreHost();
  const b = useBundle();
  return (
    <div className="cl-page cl-placeholder" data-screen={host.route.name}>
      <EmptyState title={b.t.store.loading} />
    </div>
  );
}
