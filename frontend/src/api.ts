// One method per backend command, with the argument keys the backend reads.
import { invoke as bridgeInvoke } from "./shell/bridge";
import type {
  AppStatus,
  AttestationView,
  CommsView,
  ConfigStatus,
  DetectedBrowser,
  DistractionChoice,
  IntelligenceConfig,
  Mode,
  ModuleInfo,
  OffboardingResult,
  PostureSignal,
  PrivacySummary,
  Profile,
  SwitchReport,
} from "./types";

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export function createApi(invoke: Invoke) {
  const none = async (p: Promise<unknown>): Promise<void> => {
    await p;
  };
  return {
    switchMode: (mode: Mode) => invoke<SwitchReport>("switch_mode", { mode }),
    toggleMode: () => invoke<SwitchReport>("toggle_mode"),
    getStatus: () => invoke<AppStatus>("get_status"),
    getProfiles: () => invoke<Profile[]>("get_profiles"),
    updateProfile: (profile: Profile) => none(invoke("update_profile", { profile })),
    getConfigStatus: () => invoke<ConfigStatus>("get_config_status"),
    setManagedSource: (url: string, orgId: string) => none(invoke("set_managed_source", { url, orgId })),
    // The answer is a status too, but the page reads it again instead.
    refreshManagedConfig: () => none(invoke("refresh_managed_config")),
    getModules: () => invoke<ModuleInfo[]>("get_modules"),
    getBrowsers: () => invoke<DetectedBrowser[]>("get_browsers"),
    getIntelligenceConfig: () => invoke<IntelligenceConfig>("get_intelligence_config"),
    updateIntelligenceConfig: (config: IntelligenceConfig) => none(invoke("update_intelligence_config", { config })),
    snoozeSuggestion: (minutes: number) => none(invoke("snooze_suggestion", { minutes })),
    getDistractions: () => invoke<DistractionChoice[]>("get_distractions"),
    setDistractions: (categoryIds: string[]) => none(invoke("set_distractions", { categoryIds })),
    ensureBlockerAccess: () => invoke<boolean>("ensure_blocker_access"),
    getPosture: () => invoke<PostureSignal[]>("get_posture"),
    getAttestations: () => invoke<AttestationView[]>("get_attestations"),
    acknowledgeAttestation: (id: string) => none(invoke("acknowledge_attestation", { id })),
    getComms: () => invoke<CommsView[]>("get_comms"),
    markCommRead: (id: string) => none(invoke("mark_comm_read", { id })),
    acknowledgeComm: (id: string) => none(invoke("acknowledge_comm", { id })),
    // Always without a reason: the backend then records its own.
    performOffboarding: () => invoke<OffboardingResult>("perform_offboarding", {}),
    getPrivacySummary: () => invoke<PrivacySummary>("get_privacy_summary"),
  };
}

export type Api = ReturnType<typeof createApi>;

export const api: Api = createApi(bridgeInvoke);
