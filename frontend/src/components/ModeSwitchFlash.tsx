// A one-second full-window flash whenever the page's mode changes from one
// mode to the other. The first reading (nothing → a mode) never flashes, nor
// does a change through "no mode".
import { useEffect, useRef, useState } from "react";
import { MODE_LABELS } from "../lib/modes";
import { useAppStore } from "../storeContext";
import type { Mode } from "../types";
import { HexMark } from "./HexMark";

const COLORS: Record<Mode, { background: string; color: string }> = {
  work: { background: "#0b0b0c", color: "#f7f6f4" },
  personal: { background: "#f7f6f4", color: "#0b0b0c" },
};

/** Removes the flash even where the web view fires no animationend. */
export const FLASH_SAFETY_MS = 1200;

interface Flash {
  id: number;
  mode: Mode;
}

export function ModeSwitchFlash() {
  const mode = useAppStore((s) => s.currentMode);
  const previous = useRef<Mode | null>(mode);
  const counter = useRef(0);
  const [flash, setFlash] = useState<Flash | null>(null);

  useEffect(() => {
    const before = previous.current;
    previous.current = mode;
    if (before !== null && mode !== null && before !== mode) {
      counter.current += 1;
      setFlash({ id: counter.current, mode });
    }
  }, [mode]);

  // The layer's own animationend removes it (a plain DOM listener: React's
  // synthetic event name depends on what the engine reports it supports).
  const layer = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!flash) return;
    const el = layer.current;
    const onEnd = (e: Event) => {
      if (e.target === el) end(flash.id);
    };
    el?.addEventListener("animationend", onEnd);
    const timer = setTimeout(() => end(flash.id), FLASH_SAFETY_MS);
    return () => {
      el?.removeEventListener("animationend", onEnd);
      clearTimeout(timer);
    };
  }, [flash]);

  // A later flash may have replaced this one: only its own end removes it.
  const end = (id: number) => setFlash((f) => (f?.id === id ? null : f));

  if (!flash) return null;
  const colors = COLORS[flash.mode];
  return (
    <div
      key={flash.id}
      className="td-switch-overlay"
      aria-hidden="true"
      data-flash-id={flash.id}
      style={colors}
      ref={layer}
    >
      <div className="td-switch-inner">
        <HexMark size={76} color={colors.color} clipId="td-ov-hex" />
        <div className="td-switch-label">{MODE_LABELS[flash.mode]}</div>
      </div>
    </div>
  );
}
