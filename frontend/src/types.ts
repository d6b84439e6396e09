// The JSON shapes the backend's commands answer with and accept. Key names
// are the backend's own.

export type Mode = "personal" | "work";

export interface ModuleOutcome {
  status: "applied" | "failed";
  module: string;
  message?: string;
}

export interface SwitchReport {
  from: Mode | null;
  to: Mode;
  rolled_back: boolean;
  outcomes: ModuleOutcome[];
}

export interface AppStatus {
  current_mode: Mode | null;
  onboarded: boolean;
}

export interface Wallpaper {
  source: "color" | "file" | "url";
  value: string;
}

export interface ProfileConfig {
  wallpaper?: Wallpaper;
  theme?: { appearance: "light" | "dark" };
  taskbar_pins?: unknown[];
  explorer_favourites?: { name: string; path: string }[];
  browser?: { browser: string; profile: string };
  auto_launch?: string[];
  auto_close?: { match: string; action: "minimise" | "close" }[];
  app_launch_delay_ms?: number;
  notifications?: { suppress_apps: string[] };
  network?: { vpn_connect?: string | null; default_printer?: string | null; proxy?: string | null };
  folder_redirect?: { desktop?: string | null; documents?: string | null; downloads?: string | null };
  web_filter?: { block_domains: string[] };
  desktop_shortcuts?: { name: string; url: string; icon?: string }[];
  desktop_shortcuts_folder?: string;
}

export interface Profile {
  mode: Mode;
  name: string;
  config: ProfileConfig;
}

export interface ConfigStatus {
  managed: boolean;
  org_name: string | null;
  portal_url: string | null;
  org_id: string | null;
  pull_status: string | null;
  pull_at: string | null;
}

export interface ModuleInfo {
  id: string;
  name: string;
  supported: boolean;
}

export interface BrowserProfile {
  id: string;
  name: string;
}

export interface DetectedBrowser {
  id: string;
  name: string;
  profiles: BrowserProfile[];
}

export interface ScheduleConfig {
  enabled: boolean;
  work_days: number[];
  start: string;
  end: string;
}

export interface NetworkTriggerConfig {
  enabled: boolean;
  work_ssids: string[];
  personal_ssids: string[];
}

export interface IntelligenceConfig {
  enabled: boolean;
  auto_switch: boolean;
  schedule: ScheduleConfig;
  network: NetworkTriggerConfig;
}

export interface Suggestion {
  to: Mode;
  reason: string;
}

export interface DistractionChoice {
  id: string;
  label: string;
  blocked: boolean;
}

export interface PostureSignal {
  name: string;
  label: string;
  status: "ok" | "warn" | "fail" | "not_assessed";
  detail: string | null;
  read_at: string;
}

export interface AttestationView {
  id: string;
  text: string;
  cadence_days: number;
  acknowledged: boolean;
  acknowledged_at: string | null;
  due: boolean;
}

export interface CommsView {
  id: string;
  title: string;
  body: string;
  requires_ack: boolean;
  read: boolean;
  read_at: string | null;
  acknowledged: boolean;
  action_needed: boolean;
}

export interface OffboardingResult {
  was_managed: boolean;
  reverted_to_personal: boolean;
  evidence_pushed: boolean;
}

export interface PrivacySummary {
  assurance_enabled: boolean;
  org_name: string | null;
  shared_signals: string[];
  attestations: number;
  comms: number;
}
