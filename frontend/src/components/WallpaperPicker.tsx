// The wallpaper section: a source, its value, and a small preview.
import { useState } from "react";
import type { Wallpaper } from "../types";
import { Button } from "./ui";
import { inputClass, SectionLabel, TextInput } from "./formParts";

const HEX = /^#[0-9a-fA-F]{6}$/;
export const DEFAULT_WALLPAPER: Wallpaper = { source: "color", value: "#1e293b" };
const SOURCES: { source: Wallpaper["source"]; label: string }[] = [
  { source: "color", label: "Color" },
  { source: "file", label: "File" },
  { source: "url", label: "Url" },
];

export function WallpaperPicker({ value, onChange }: { value: Wallpaper | undefined; onChange: (w: Wallpaper) => void }) {
  const shown = value ?? DEFAULT_WALLPAPER;
  const save = (v: string) => onChange({ source: shown.source, value: v });
  return (
    <div className="flex flex-col gap-1.5">
      <SectionLabel>Wallpaper</SectionLabel>
      <div className="flex flex-wrap items-start gap-3">
        <WallpaperPreview wallpaper={shown} />
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <div className="flex gap-1.5">
            {SOURCES.map(({ source, label }) => (
              <Button
                key={source}
                kind={shown.source === source ? "primary" : "ghost"}
                aria-pressed={shown.source === source}
                onClick={() => onChange({ source, value: shown.value })}
              >
                {label}
              </Button>
            ))}
          </div>
          {shown.source === "color" && (
            <div className="flex items-center gap-2">
              <input
                type="color"
                aria-label="Pick a colour"
                className="h-8 w-10 shrink-0 cursor-pointer rounded border border-slate-300"
                value={HEX.test(shown.value) ? shown.value.toLowerCase() : DEFAULT_WALLPAPER.value}
                onChange={(e) => save(e.target.value)}
              />
              <input
                type="text"
                aria-label="Colour"
                className={`${inputClass} font-mono`}
                placeholder="#1e293b"
                value={shown.value}
                onChange={(e) => save(e.target.value)}
              />
            </div>
          )}
          {shown.source === "url" && (
            <TextInput aria-label="Wallpaper address" placeholder="https://…/wallpaper.jpg" value={shown.value} onChange={(e) => save(e.target.value)} />
          )}
          {shown.source === "file" && (
            <TextInput
              aria-label="Wallpaper file"
              placeholder="C:\Users\%USERNAME%\Pictures\wallpaper.jpg"
              value={shown.value}
              onChange={(e) => save(e.target.value)}
            />
          )}
        </div>
      </div>
    </div>
  );
}

export function WallpaperPreview({ wallpaper }: { wallpaper: Wallpaper }) {
  const [failed, setFailed] = useState<string | null>(null);
  const box = "flex h-20 w-32 shrink-0 items-center justify-center overflow-hidden rounded-md border border-slate-200 text-xs text-slate-400";
  if (wallpaper.source === "color") {
    return <div data-testid="wallpaper-preview" className={box} style={{ backgroundColor: HEX.test(wallpaper.value) ? wallpaper.value : "#e2e8f0" }} />;
  }
  if (wallpaper.source === "url" && wallpaper.value !== "") {
    return (
      <div data-testid="wallpaper-preview" className={box}>
        {failed !== wallpaper.value && (
          <img src={wallpaper.value} alt="" className="h-full w-full object-cover" onError={() => setFailed(wallpaper.value)} />
        )}
      </div>
    );
  }
  return (
    <div data-testid="wallpaper-preview" className={box}>
      no preview
    </div>
  );
}
