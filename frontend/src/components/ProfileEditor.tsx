// A form over one mode's settings. Every control shows the store's profile
// and saves the whole profile, with its one change, at once.
import { MODE_COLORS } from "../lib/modes";
import { FALLBACK_BROWSERS, PRESET_APPS } from "../lib/presets";
import * as edit from "../lib/profileEdits";
import { useAppStore } from "../storeContext";
import type { DetectedBrowser, Profile } from "../types";
import { AppPicker } from "./AppPicker";
import { Hint, inputClass, Section, SectionLabel, TextInput } from "./formParts";
import { FavouritesEditor, ShortcutsEditor } from "./ListEditors";
import { Card, Dot } from "./ui";
import { WallpaperPicker } from "./WallpaperPicker";

const byMatch = PRESET_APPS.map((a) => ({ label: a.label, value: a.match }));
const byLaunch = PRESET_APPS.flatMap((a) => (a.launch ? [{ label: a.label, value: a.launch }] : []));

const THEMES = [
  { appearance: null, label: "No change", swatch: "linear-gradient(135deg, #e2e8f0, #64748b)" },
  { appearance: "dark", label: "Dark", swatch: "#0b0b0c" },
  { appearance: "light", label: "Light", swatch: "#f7f6f4" },
] as const;

const FOLDERS = [
  { key: "desktop", label: "Desktop", placeholder: "Desktop → C:\\Users\\%USERNAME%\\OneDrive - Acme\\Desktop" },
  { key: "documents", label: "Documents", placeholder: "Documents → C:\\Users\\%USERNAME%\\OneDrive - Acme\\Documents" },
  { key: "downloads", label: "Downloads", placeholder: "Downloads → C:\\Users\\%USERNAME%\\OneDrive - Acme\\Downloads" },
] as const;

const NETWORK = [
  { key: "vpn_connect", label: "VPN", placeholder: "AcmeVPN" },
  { key: "default_printer", label: "Default printer", placeholder: "Office HP LaserJet" },
  { key: "proxy", label: "Proxy", placeholder: "proxy.acme.local:8080" },
] as const;

export function ProfileEditor({ profile }: { profile: Profile }) {
  const saveProfile = useAppStore((s) => s.saveProfile);
  const browsers = useAppStore((s) => s.browsers);
  const c = profile.config;
  const save = (next: Profile) => void saveProfile(next);
  const appearance = c.theme?.appearance ?? null;

  return (
    <Card>
      <div className="flex items-center gap-2">
        <Dot color={profile.mode === "work" ? MODE_COLORS.work : MODE_COLORS.personal} />
        <h3 className="font-semibold break-words text-slate-900">{profile.name}</h3>
      </div>
      <div className="mt-3 flex flex-col gap-3">
        <WallpaperPicker value={c.wallpaper} onChange={(w) => save(edit.withSection(profile, "wallpaper", w))} />

        <Section>
          <SectionLabel>System theme</SectionLabel>
          <div className="flex flex-wrap gap-1.5">
            {THEMES.map((t) => (
              <button
                key={t.label}
                type="button"
                aria-pressed={appearance === t.appearance}
                onClick={() => save(edit.setTheme(profile, t.appearance))}
                className={`flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-sm ${
                  appearance === t.appearance ? "border-slate-900 bg-slate-900 text-white" : "border-slate-300 bg-white text-slate-800 hover:bg-slate-50"
                }`}
              >
                <span className="inline-block h-3.5 w-3.5 rounded-sm border border-slate-300" style={{ background: t.swatch }} aria-hidden />
                {t.label}
              </button>
            ))}
          </div>
          <Hint>Flip the OS light/dark appearance for this mode · macOS asks once to allow automation</Hint>
        </Section>

        <Section>
          <SectionLabel>Redirected folders</SectionLabel>
          {FOLDERS.map((f) => (
            <TextInput
              key={f.key}
              aria-label={f.label}
              placeholder={f.placeholder}
              value={c.folder_redirect?.[f.key] ?? ""}
              onChange={(e) => save(edit.setFolder(profile, f.key, e.target.value))}
            />
          ))}
          <Hint>
            Desktop &amp; Documents redirected via known-folder API; Downloads via shell folders · supports %USERNAME%, %USERPROFILE% · blank keeps the
            default · Windows only
          </Hint>
        </Section>

        <Section>
          <FavouritesEditor initial={c.explorer_favourites ?? []} onSave={(rows) => save(edit.setFavourites(profile, rows))} />
        </Section>

        <Section>
          <ShortcutsEditor
            folder={c.desktop_shortcuts_folder ?? ""}
            onFolder={(text) => save(edit.setShortcutsFolder(profile, text))}
            initial={c.desktop_shortcuts ?? []}
            onSave={(rows) => save(edit.setShortcuts(profile, rows))}
          />
        </Section>

        <Section>
          <AppPicker
            label="Silence notifications"
            hint="These apps are silenced in this mode · Windows only"
            presets={byMatch}
            selected={c.notifications?.suppress_apps ?? []}
            placeholder="Add an app by name…"
            onChange={(v) => save(edit.setSuppressApps(profile, v))}
          />
        </Section>

        <Section>
          <AppPicker
            label="Launch on entering this mode"
            hint="Apps or protocol links · already-running apps are skipped · Windows only"
            presets={byLaunch}
            selected={c.auto_launch ?? []}
            placeholder="Add a protocol or path, e.g. ms-teams: or C:\…\app.exe"
            onChange={(v) => save(edit.setAutoLaunch(profile, v))}
          />
        </Section>

        <Section>
          <AppPicker
            label="Minimise on entering this mode"
            hint="Minimised (never closed), so nothing is lost"
            presets={byMatch}
            selected={(c.auto_close ?? []).map((e) => e.match)}
            placeholder="Add an app by window/process name…"
            onChange={(v) => save(edit.setMinimise(profile, v))}
          />
        </Section>

        <Section>
          <label className="flex flex-col gap-1.5">
            <SectionLabel>Launch delay (seconds)</SectionLabel>
            <input
              type="number"
              min={0}
              step={0.5}
              className={`${inputClass} max-w-[8rem]`}
              value={c.app_launch_delay_ms !== undefined ? c.app_launch_delay_ms / 1000 : 2}
              onChange={(e) => {
                // Half-typed numbers ("1.", "-") read as "": wait for more.
                if (e.target.validity.badInput) return;
                save(edit.setLaunchDelay(profile, e.target.value));
              }}
            />
          </label>
          <Hint>Pause after minimising before launching, to avoid a resource spike</Hint>
        </Section>

        <Section>
          <div className="grid grid-cols-3 gap-2">
            {NETWORK.map((n) => (
              <label key={n.key} className="flex min-w-0 flex-col gap-1">
                <span className="text-xs font-medium text-slate-700">{n.label}</span>
                <TextInput
                  placeholder={n.placeholder}
                  value={c.network?.[n.key] ?? ""}
                  onChange={(e) => save(edit.setNetwork(profile, n.key, e.target.value))}
                />
              </label>
            ))}
          </div>
          <Hint>VPN dialled via Windows rasdial (saved credentials) · empty proxy disables it · Windows only</Hint>
        </Section>

        <Section>
          <BrowserChoice profile={profile} detected={browsers} save={save} />
        </Section>
      </div>
    </Card>
  );
}

function BrowserChoice({ profile, detected, save }: { profile: Profile; detected: DetectedBrowser[]; save: (p: Profile) => void }) {
  const chosen = profile.config.browser?.browser ?? "";
  const profileText = profile.config.browser?.profile ?? "";
  const options: { id: string; name: string }[] = detected.length > 0 ? detected : FALLBACK_BROWSERS;
  // A browser set by the organisation may be one this device lacks: show it
  // as it is rather than pretending no browser is chosen.
  const unknown = chosen !== "" && !options.some((o) => o.id === chosen);
  const withProfiles = detected.find((b) => b.id === chosen && b.profiles.length > 0);
  return (
    <>
      <SectionLabel>Browser profile</SectionLabel>
      <div className="flex gap-2">
        <select aria-label="Browser" className={inputClass} value={chosen} onChange={(e) => save(edit.setBrowser(profile, e.target.value))}>
          <option value="">No browser</option>
          {options.map((b) => (
            <option key={b.id} value={b.id}>
              {b.name}
            </option>
          ))}
          {unknown && <option value={chosen}>{chosen}</option>}
        </select>
        {withProfiles ? (
          <select aria-label="Browser profile" className={inputClass} value={profileText} onChange={(e) => save(edit.setBrowserProfile(profile, e.target.value))}>
            <option value="">Select profile…</option>
            {withProfiles.profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        ) : (
          <TextInput
            aria-label="Browser profile"
            placeholder="Profile 1 / Work"
            disabled={chosen === ""}
            value={profileText}
            onChange={(e) => save(edit.setBrowserProfile(profile, e.target.value))}
          />
        )}
      </div>
      <Hint>{detected.length > 0 ? "Detected on this device · opens this profile on switch" : "No browsers detected here — profile name entered manually · Windows only"}</Hint>
    </>
  );
}
