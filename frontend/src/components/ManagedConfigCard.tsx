// Connects the device to an organisation portal, or shows the managed state
// with a manual sync.
import { useState } from "react";
import { useAppStore } from "../storeContext";
import { SyncStatusLine } from "./SyncStatusLine";
import { Button, Caption, Card } from "./ui";

/** A portal running on this machine, as during development. */
export const LOCAL_PORTAL = "http://localhost:8787";

export function ManagedConfigCard() {
  const status = useAppStore((s) => s.configStatus);
  const connectManaged = useAppStore((s) => s.connectManaged);
  const refreshManaged = useAppStore((s) => s.refreshManaged);
  const disconnectManaged = useAppStore((s) => s.disconnectManaged);
  // Start values are taken once, when the card is first shown; later reads
  // do not overwrite what the user typed.
  const [url, setUrl] = useState(() => status?.portal_url || LOCAL_PORTAL);
  const [orgId, setOrgId] = useState(() => status?.org_id || "");
  const [busy, setBusy] = useState(false);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };

  if (status?.managed) {
    return (
      <Card>
        <Caption>Managed configuration</Caption>
        <p className="mt-2 font-medium break-words text-slate-900">{status.org_name ? `Managed by ${status.org_name}` : "Configured"}</p>
        <p className="mt-0.5 text-xs break-all text-slate-500">{`${status.portal_url ?? ""} · org ${status.org_id ?? ""}`}</p>
        <div className="mt-2">
          <SyncStatusLine status={status.pull_status} at={status.pull_at} />
        </div>
        <div className="mt-3 flex gap-2">
          <Button disabled={busy} onClick={() => run(refreshManaged)}>
            {busy ? "Syncing…" : "Sync now"}
          </Button>
          <Button disabled={busy} onClick={() => run(disconnectManaged)}>
            Disconnect
          </Button>
        </div>
      </Card>
    );
  }

  return (
    <Card>
      <Caption>Managed configuration</Caption>
      <p className="mt-2 text-sm text-slate-700">Connect to an organisation portal to receive a managed work profile.</p>
      <div className="mt-3 flex flex-col gap-2">
        <input
          className="rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-sm text-slate-900"
          aria-label="Portal URL"
          placeholder={`Portal URL (e.g. ${LOCAL_PORTAL})`}
          value={url}
          onChange={(e) => setUrl(e.target.value)}
        />
        <input
          className="rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-sm text-slate-900"
          aria-label="Organisation id"
          placeholder="Organisation id (e.g. org_acme)"
          value={orgId}
          onChange={(e) => setOrgId(e.target.value)}
        />
      </div>
      <div className="mt-3">
        {/* Blanks count as text here: the backend trims. */}
        <Button kind="primary" disabled={busy || url === "" || orgId === ""} onClick={() => run(() => connectManaged(url, orgId))}>
          {busy ? "Connecting…" : "Connect"}
        </Button>
      </div>
    </Card>
  );
}
