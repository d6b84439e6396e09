// Leaving the organisation's management. It reads its own status and leaves
// the page's store alone: the backend switches to Personal without an event.
import { useState } from "react";
import { useCardData } from "../hooks/useCardData";
import type { ConfigStatus } from "../types";
import { CardHeader } from "./cardParts";
import { Button, Card } from "./ui";

export const LEFT_PUSHED = "This device has left management. A final record was sent to your organisation.";
export const LEFT_PENDING = "This device has left management. The final record will send when it next reaches the portal.";

export function LeaveManagementCard() {
  const { data: status, reload, api } = useCardData<ConfigStatus | null>((a) => a.getConfigStatus(), null);
  const [confirming, setConfirming] = useState(false);
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const leave = async () => {
    setRunning(true);
    try {
      const result = await api.performOffboarding();
      setMessage(result.evidence_pushed ? LEFT_PUSHED : LEFT_PENDING);
      setConfirming(false);
      await reload();
    } catch {
      // Nothing is shown; the confirm step stays open for another try.
    } finally {
      setRunning(false);
    }
  };

  if (!status?.managed) {
    if (message === null) return null;
    return (
      <Card>
        <p className="text-sm text-green-700">{message}</p>
      </Card>
    );
  }
  return (
    <Card>
      <CardHeader title="Leave management" />
      <p className="mt-1 text-sm break-words text-slate-600">
        This device is managed by <span className="font-medium text-slate-900">{status.org_name || "your organisation"}</span>. Leaving returns it to your
        Personal setup and removes the managed profile and any Assurance settings. A final confirmation is sent to your organisation; no personal data is
        included.
      </p>
      <div className="mt-3 flex gap-2">
        {confirming ? (
          <>
            <button
              type="button"
              disabled={running}
              onClick={() => void leave()}
              className="rounded-lg bg-rose-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-rose-700 disabled:opacity-50"
            >
              {running ? "Leaving…" : "Yes, leave management"}
            </button>
            <Button disabled={running} onClick={() => setConfirming(false)}>
              Cancel
            </Button>
          </>
        ) : (
          <Button kind="danger" onClick={() => setConfirming(true)}>
            Leave management…
          </Button>
        )}
      </div>
    </Card>
  );
}
