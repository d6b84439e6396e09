// The two list sections whose rows live in the editor, so a half-filled row
// can exist without being saved: Explorer favourites and desktop shortcuts.
import { useState } from "react";
import { shortcutIconUrl, type FavouriteRow, type ShortcutRow } from "../lib/profileEdits";
import { Hint, SectionLabel, TextInput } from "./formParts";

const removeClass = "shrink-0 px-1.5 text-slate-500 hover:text-slate-900";
const addClass = "self-start text-sm font-medium text-slate-700 hover:text-slate-900";

export function FavouritesEditor({ initial, onSave }: { initial: FavouriteRow[]; onSave: (rows: FavouriteRow[]) => void }) {
  const [rows, setRows] = useState<FavouriteRow[]>(() => initial.map((r) => ({ name: r.name, path: r.path })));
  const change = (next: FavouriteRow[]) => {
    setRows(next);
    onSave(next);
  };
  const edit = (i: number, patch: Partial<FavouriteRow>) => change(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <div className="flex flex-col gap-1.5">
      <SectionLabel>Explorer favourites</SectionLabel>
      <Hint>Pinned to File Explorer Quick Access in this mode · Windows only</Hint>
      {rows.map((r, i) => (
        <div key={i} className="flex items-center gap-2">
          <TextInput className="max-w-[10rem]" aria-label="Favourite name" placeholder="Name" value={r.name} onChange={(e) => edit(i, { name: e.target.value })} />
          <TextInput aria-label="Favourite path" placeholder="C:\Users\%USERNAME%\Work  or  https://…" value={r.path} onChange={(e) => edit(i, { path: e.target.value })} />
          <button type="button" aria-label="Remove favourite" className={removeClass} onClick={() => change(rows.filter((_, j) => j !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className={addClass} onClick={() => setRows([...rows, { name: "", path: "" }])}>
        + Add favourite
      </button>
    </div>
  );
}

export function ShortcutsEditor({
  folder,
  onFolder,
  initial,
  onSave,
}: {
  folder: string;
  onFolder: (text: string) => void;
  initial: ShortcutRow[];
  onSave: (rows: ShortcutRow[]) => void;
}) {
  const [rows, setRows] = useState<ShortcutRow[]>(() => initial.map((r) => ({ ...r })));
  // While the folder field has focus it shows what was typed; the saved name
  // is trimmed, and leaving the field shows the saved name again.
  const [folderDraft, setFolderDraft] = useState<string | null>(null);
  const change = (next: ShortcutRow[]) => {
    setRows(next);
    onSave(next);
  };
  const edit = (i: number, patch: Partial<ShortcutRow>) =>
    change(
      rows.map((r, j) => {
        if (j !== i) return r;
        const next = { ...r, ...patch };
        if (next.icon === "") delete next.icon;
        return next;
      }),
    );
  return (
    <div className="flex flex-col gap-1.5">
      <SectionLabel>Desktop app shortcuts</SectionLabel>
      <Hint>Dropped into a folder on the desktop in this mode · Windows &amp; macOS</Hint>
      <TextInput
        aria-label="Folder name"
        placeholder="Work Apps"
        value={folderDraft ?? folder}
        onFocus={() => setFolderDraft(folder)}
        onBlur={() => setFolderDraft(null)}
        onChange={(e) => {
          setFolderDraft(e.target.value);
          onFolder(e.target.value);
        }}
      />
      {rows.map((r, i) => (
        <div key={i} className="flex items-center gap-2">
          <SiteIcon src={shortcutIconUrl(r, __FAVICON_BASE__)} />
          <TextInput className="max-w-[9rem]" aria-label="Shortcut name" placeholder="Salesforce" value={r.name} onChange={(e) => edit(i, { name: e.target.value })} />
          <TextInput aria-label="Shortcut address" placeholder="https://acme.my.salesforce.com" value={r.url} onChange={(e) => edit(i, { url: e.target.value })} />
          <TextInput
            className="max-w-[9rem]"
            aria-label="Shortcut icon"
            placeholder="Icon URL (optional)"
            value={r.icon ?? ""}
            onChange={(e) => edit(i, { icon: e.target.value.trim() })}
          />
          <button type="button" aria-label="Remove shortcut" className={removeClass} onClick={() => change(rows.filter((_, j) => j !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className={addClass} onClick={() => setRows([...rows, { name: "", url: "" }])}>
        + Add app
      </button>
    </div>
  );
}

/** The shortcut's picture, or "◻" when there is none or it failed to load. */
export function SiteIcon({ src }: { src: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  const show = src !== null && failed !== src;
  return (
    <span data-testid="site-icon" className="flex h-8 w-8 shrink-0 items-center justify-center rounded border border-slate-200 text-slate-400">
      {show ? <img src={src} alt="" className="h-5 w-5" onError={() => setFailed(src)} /> : "◻"}
    </span>
  );
}
