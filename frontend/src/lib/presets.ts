// Apps the three app pickers offer as one-click chips, and the browsers
// offered when none was detected on this device.

export interface PresetApp {
  id: string;
  label: string;
  launch: string | null;
  match: string;
}

export const PRESET_APPS: PresetApp[] = [
  { id: "teams", label: "Microsoft Teams", launch: "ms-teams:", match: "Microsoft Teams" },
  { id: "outlook", label: "Outlook", launch: "ms-outlook:", match: "Outlook" },
  { id: "slack", label: "Slack", launch: "slack:", match: "Slack" },
  { id: "zoom", label: "Zoom", launch: null, match: "Zoom" },
  { id: "onedrive", label: "OneDrive", launch: null, match: "OneDrive" },
  { id: "discord", label: "Discord", launch: null, match: "Discord" },
  { id: "steam", label: "Steam", launch: "steam:", match: "Steam" },
  { id: "epic", label: "Epic Games", launch: null, match: "Epic Games Launcher" },
  { id: "whatsapp", label: "WhatsApp", launch: null, match: "WhatsApp" },
  { id: "telegram", label: "Telegram", launch: null, match: "Telegram" },
  { id: "spotify", label: "Spotify", launch: "spotify:", match: "Spotify" },
];

export const FALLBACK_BROWSERS = [
  { id: "chrome", name: "Google Chrome", profiles: [] },
  { id: "edge", name: "Microsoft Edge", profiles: [] },
  { id: "brave", name: "Brave", profiles: [] },
  { id: "firefox", name: "Mozilla Firefox", profiles: [] },
];
