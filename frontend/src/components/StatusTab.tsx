// The first screen: the active mode and its switch, the managed
// configuration, the platform modules, and the last failure of any action.
import { MODE_COLORS, MODE_LABELS, MODES, NO_MODE_COLOR } from "../lib/modes";
import { useAppStore } from "../storeContext";
import { ManagedConfigCard } from "./ManagedConfigCard";
import { Button, Caption, Card, Dot, ErrorBox } from "./ui";

export function StatusTab() {
  const currentMode = useAppStore((s) => s.currentMode);
  const switching = useAppStore((s) => s.switching);
  const switchTo = useAppStore((s) => s.switchTo);
  const modules = useAppStore((s) => s.modules);
  const configStatus = useAppStore((s) => s.configStatus);
  const error = useAppStore((s) => s.error);

  const managedLine = configStatus?.managed
    ? `Managed by ${configStatus.org_name || "your organisation"}`
    : "Unmanaged · personal install";

  return (
    <div className="flex flex-col gap-4">
      <Card>
        <div className="flex items-center gap-2">
          <Dot color={currentMode ? MODE_COLORS[currentMode] : NO_MODE_COLOR} />
          <Caption>Active mode</Caption>
        </div>
        <p className="mt-1 text-3xl font-semibold tracking-tight text-slate-900" data-testid="active-mode">
          {currentMode ? MODE_LABELS[currentMode] : "—"}
        </p>
        <div className="mt-3 flex gap-2">
          {MODES.map((mode) => {
            const active = mode === currentMode;
            return (
              <Button
                key={mode}
                kind={active ? "primary" : "ghost"}
                disabled={active || switching}
                onClick={() => switchTo(mode)}
              >
                {active ? `In ${MODE_LABELS[mode]}` : `Switch to ${MODE_LABELS[mode]}`}
              </Button>
            );
          })}
        </div>
      </Card>

      <ManagedConfigCard />

      {modules.length > 0 && (
        <Card>
          <Caption>Modules on this device</Caption>
          <ul className="mt-2 divide-y divide-slate-100">
            {modules.map((m) => (
              <li key={m.id} className="flex items-center justify-between py-1.5 text-sm">
                <span className="text-slate-800">{m.name}</span>
                {m.supported ? (
                  <span className="rounded-full bg-green-100 px-2 py-0.5 text-xs font-medium text-green-800">Active</span>
                ) : (
                  <span className="rounded-full bg-slate-100 px-2 py-0.5 text-xs font-medium text-slate-500">Not available</span>
                )}
              </li>
            ))}
          </ul>
        </Card>
      )}

      <p className="text-xs text-slate-500">{`${managedLine} · Shortcut: Ctrl+Alt+W`}</p>

      {error !== null && <ErrorBox text={error} />}
    </div>
  );
}
