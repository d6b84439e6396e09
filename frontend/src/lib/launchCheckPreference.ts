// The page's one stored preference: check for updates when Tandrel starts.
// Local storage may be missing or refuse access (even reading the property
// can throw); then the preference is off and changes are dropped.

export const LAUNCH_CHECK_KEY = "td.updateCheckOnLaunch";

export function launchCheckEnabled(): boolean {
  try {
    return window.localStorage.getItem(LAUNCH_CHECK_KEY) === "1";
  } catch {
    return false;
  }
}

export function setLaunchCheck(on: boolean): void {
  try {
    window.localStorage.setItem(LAUNCH_CHECK_KEY, on ? "1" : "0");
  } catch {
    // Not kept; the checkbox still shows the choice until the page reloads.
  }
}
