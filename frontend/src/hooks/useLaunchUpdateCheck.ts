// The start-up update check: only when the user asked for it, silent unless
// it finds an update.
import { useEffect } from "react";
import { launchCheckEnabled } from "../lib/launchCheckPreference";
import type { Update, Updater } from "../lib/updater";

export function useLaunchUpdateCheck(updater: Updater, onFound: (update: Update) => void) {
  useEffect(() => {
    if (!launchCheckEnabled()) return;
    let gone = false;
    updater.checkForUpdate().then(
      (update) => {
        if (update && !gone) onFound(update);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
    // Once per page: later renders hand in new callbacks, not new checks.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
}
