import { describe, expect, it } from "vitest";
import { createApi } from "./api";

describe("api", () => {
  const sent: { cmd: string; args: unknown }[] = [];
  const api = createApi(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    sent.push({ cmd, args });
    return null as T;
  });
  const profile = { mode: "work" as const, name: "Work", config: {} };
  const config = {
    enabled: true,
    auto_switch: false,
    schedule: { enabled: false, work_days: [1], start: "09:00", end: "17:00" },
    network: { enabled: false, work_ssids: [], personal_ssids: [] },
  };

  it.each([
    [() => api.switchMode("work"), "switch_mode", { mode: "work" }],
    [() => api.toggleMode(), "toggle_mode", {}],
    [() => api.getStatus(), "get_status", {}],
    [() => api.getProfiles(), "get_profiles", {}],
    [() => api.updateProfile(profile), "update_profile", { profile }],
    [() => api.getConfigStatus(), "get_config_status", {}],
    [() => api.setManagedSource(" u ", "o"), "set_managed_source", { url: " u ", orgId: "o" }],
    [() => api.refreshManagedConfig(), "refresh_managed_config", {}],
    [() => api.getModules(), "get_modules", {}],
    [() => api.getBrowsers(), "get_browsers", {}],
    [() => api.getIntelligenceConfig(), "get_intelligence_config", {}],
    [() => api.updateIntelligenceConfig(config), "update_intelligence_config", { config }],
    [() => api.snoozeSuggestion(60), "snooze_suggestion", { minutes: 60 }],
    [() => api.getDistractions(), "get_distractions", {}],
    [() => api.setDistractions(["social"]), "set_distractions", { categoryIds: ["social"] }],
    [() => api.ensureBlockerAccess(), "ensure_blocker_access", {}],
    [() => api.getPosture(), "get_posture", {}],
    [() => api.getAttestations(), "get_attestations", {}],
    [() => api.acknowledgeAttestation("a1"), "acknowledge_attestation", { id: "a1" }],
    [() => api.getComms(), "get_comms", {}],
    [() => api.markCommRead("c1"), "mark_comm_read", { id: "c1" }],
    [() => api.acknowledgeComm("c1"), "acknowledge_comm", { id: "c1" }],
    [() => api.performOffboarding(), "perform_offboarding", {}],
    [() => api.getPrivacySummary(), "get_privacy_summary", {}],
  ])("%# sends %s with exactly its keys", async (run, cmd, args) => {
    sent.length = 0;
    await run();
    expect(sent).toEqual([{ cmd, args }]);
  });

  it("covers all 24 commands", () => {
    expect(Object.keys(api)).toHaveLength(24);
  });
});
