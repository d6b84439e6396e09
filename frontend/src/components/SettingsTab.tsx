// The organisation and device cards, one profile editor per mode, the
// software-update card and leaving management.
import { useAppStore } from "../storeContext";
import { AttestationsCard } from "./AttestationsCard";
import { DeviceHealthCard } from "./DeviceHealthCard";
import { FocusCard } from "./FocusCard";
import { LeaveManagementCard } from "./LeaveManagementCard";
import { NoticesCard } from "./NoticesCard";
import { PrivacyCard } from "./PrivacyCard";
import { ProfileEditor } from "./ProfileEditor";
import { SoftwareUpdateCard } from "./SoftwareUpdateCard";

export function SettingsTab() {
  const profiles = useAppStore((s) => s.profiles);
  const reloadProfiles = useAppStore((s) => s.reloadProfiles);
  if (profiles.length === 0) return <p className="text-sm text-slate-500">Loading profiles…</p>;
  return (
    <div className="flex flex-col gap-4">
      <NoticesCard />
      <DeviceHealthCard />
      <AttestationsCard />
      <PrivacyCard />
      <FocusCard onSaved={() => void reloadProfiles()} />
      {profiles.map((p) => (
        <ProfileEditor key={p.mode} profile={p} />
      ))}
      <SoftwareUpdateCard />
      <LeaveManagementCard />
    </div>
  );
}
