// The product's name, version and tagline over a dimmed backdrop. Escape,
// the backdrop and the close button close it; clicks inside the card do not.
import { useEffect, useRef } from "react";
import { HexMark } from "./HexMark";

export const MAKER_ADDRESS = "tandrel.app";
export const MAKER_CREDIT = "Made by the Tandrel team.";

export function AboutDialog({ open, version, onClose }: { open: boolean; version: string; onClose: () => void }) {
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    closeButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, onClose]);

  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center p-4"
      style={{ backgroundColor: "rgba(0, 0, 0, 0.4)" }}
      data-testid="about-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="About Tandrel"
        className="relative w-full max-w-[24rem] rounded-2xl px-6 pt-8 pb-6 text-center shadow-xl"
        style={{ backgroundColor: "#f7f6f4", color: "#0b0b0c" }}
      >
        <button
          ref={closeButton}
          type="button"
          aria-label="Close"
          className="absolute top-2 right-2 h-8 w-8 rounded-full text-base leading-none hover:bg-black/5"
          onClick={onClose}
        >
          ✕
        </button>
        <div className="flex justify-center">
          <HexMark size={56} color="#0b0b0c" clipId="td-about-hex" />
        </div>
        <h2 className="mt-3 text-2xl font-semibold tracking-tight">Tandrel</h2>
        <p className="mt-1 text-sm">One device. Two mindsets.</p>
        <p className="mt-1 text-sm">Keep work &amp; life separate.</p>
        <p className="mt-3 text-sm opacity-80">
          A behavioural nudge for BYOD — not an MDM. Always revertible, and it uninstalls without a trace.
        </p>
        <p className="mt-4 text-xs opacity-70">
          <span>{version ? `Version ${version}` : "Tandrel"}</span>
          <span className="mx-1.5">·</span>
          <span>{MAKER_ADDRESS}</span>
        </p>
        <p className="mt-1 text-xs opacity-70">{MAKER_CREDIT}</p>
      </div>
    </div>
  );
}
