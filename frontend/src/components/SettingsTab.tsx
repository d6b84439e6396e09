// The profile editors and the organisation and device cards live here.
import { MODE_COLORS } from "../lib/modes";
import { useAppStore } from "../storeContext";
import { SoftwareUpdateCard } from "./SoftwareUpdateCard";
import { Card, Dot } from "./ui";

export function SettingsTab() {
  const profiles = useAppStore((s) => s.profiles);
  if (profiles.length === 0) return <p className="text-sm text-slate-500">Loading profiles…</p>;
  return (
    <div className="flex flex-col gap-4">
      {profiles.map((p) => (
        <Card key={p.mode}>
          <div className="flex items-center gap-2">
            <Dot color={p.mode === "work" ? MODE_COLORS.work : MODE_COLORS.personal} />
            <h3 className="font-semibold break-words text-slate-900">{p.name}</h3>
          </div>
        </Card>
      ))}
      <SoftwareUpdateCard />
    </div>
  );
}
