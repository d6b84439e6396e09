// Offers a switch that the automation suggested.
import { useAppStore } from "../storeContext";

export function SuggestionBanner() {
  const suggestion = useAppStore((s) => s.suggestion);
  if (!suggestion) return null;
  return null;
}
