import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LAUNCH_CHECK_KEY } from "../lib/launchCheckPreference";
import type { Update, Updater } from "../lib/updater";
import { AppStoreProvider } from "../storeContext";
import { deferred, fakeBackend } from "../test/fakes";
import { App } from "./App";
import { SoftwareUpdateCard } from "./SoftwareUpdateCard";

const update: Update = { rid: 7, version: "0.2.0", body: "Faster switches\n<b>and</b> fixes" };

type Progress = (done: number, total: number | undefined) => void;

/** An updater whose answers the test hands out one at a time. */
function scriptedUpdater(version = "0.1.0") {
  const check = deferred<Update | null>();
  const install = deferred<void>();
  let progress: Progress | undefined;
  const updater: Updater & { calls: string[] } = {
    calls: [],
    getVersion: async () => version,
    checkForUpdate: () => {
      updater.calls.push("check");
      return check.promise;
    },
    installUpdate: (u, onProgress) => {
      updater.calls.push(`install ${u.rid}`);
      progress = onProgress;
      return install.promise;
    },
    relaunch: async () => {
      updater.calls.push("relaunch");
    },
  };
  return { updater, check, install, progress: (done: number, total?: number) => act(() => progress?.(done, total)) };
}

const button = (name: string) => screen.getByRole("button", { name });
const line = () => screen.getByRole("button", { name: /Check/ }).parentElement!.textContent;

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("SoftwareUpdateCard", () => {
  it("checks, offers the update with its notes as text, installs with progress, then relaunches", async () => {
    const s = scriptedUpdater();
    render(<SoftwareUpdateCard updater={s.updater} />);
    await act(async () => {});
    expect(screen.getByText("Version 0.1.0")).toBeInTheDocument();
    expect(screen.getByText("Updates are signed and verified before they install. Tandrel only checks when you ask it to.")).toBeInTheDocument();

    fireEvent.click(button("Check for updates"));
    expect(button("Checking…")).toBeDisabled();
    await act(async () => s.check.resolve(update));
    expect(line()).toBe("Check for updatesVersion 0.2.0 availableDownload & install");
    expect(screen.getByText(/Faster switches/)).toHaveTextContent("Faster switches <b>and</b> fixes");

    fireEvent.click(button("Download & install"));
    expect(line()).toBe("Check for updatesPreparing… — the app will relaunch.");
    expect(button("Check for updates")).toBeDisabled();
    s.progress(0, 1000);
    expect(line()).toContain("Downloading… 0% — the app will relaunch.");
    s.progress(500, 1000);
    expect(line()).toContain("Downloading… 50% — the app will relaunch.");
    s.progress(1000, 1000);
    expect(line()).toContain("Downloading… 100%");
    expect(s.updater.calls).toEqual(["check", "install 7"]);
    await act(async () => s.install.resolve());
    expect(s.updater.calls).toEqual(["check", "install 7", "relaunch"]);
  });

  it("without a total it stays at Preparing…", async () => {
    const s = scriptedUpdater();
    render(<SoftwareUpdateCard updater={s.updater} />);
    fireEvent.click(button("Check for updates"));
    await act(async () => s.check.resolve({ rid: 1, version: "0.2.0" }));
    fireEvent.click(button("Download & install"));
    s.progress(0, undefined);
    s.progress(4096, undefined);
    s.progress(8192, 0);
    expect(line()).toBe("Check for updatesPreparing… — the app will relaunch.");
  });

  it.each([
    ["nothing newer", async (s: ReturnType<typeof scriptedUpdater>) => s.check.resolve(null), "You're up to date."],
    ["a failed check", async (s: ReturnType<typeof scriptedUpdater>) => s.check.reject(new Error("manifest unreachable")), "Update failed: manifest unreachable"],
  ])("%s", async (_name, answer, text) => {
    const s = scriptedUpdater("");
    render(<SoftwareUpdateCard updater={s.updater} />);
    await act(async () => {});
    expect(screen.getByText("Tandrel")).toBeInTheDocument();
    fireEvent.click(button("Check for updates"));
    await act(async () => answer(s));
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(button("Check for updates")).toBeEnabled();
  });

  it("a failed install shows the updater's text, and checking again works", async () => {
    const s = scriptedUpdater();
    render(<SoftwareUpdateCard updater={s.updater} />);
    fireEvent.click(button("Check for updates"));
    await act(async () => s.check.resolve(update));
    fireEvent.click(button("Download & install"));
    s.progress(0, 100);
    await act(async () => s.install.reject("boom"));
    expect(screen.getByText("Update failed: boom")).toHaveClass("text-rose-700");
    expect(s.updater.calls).not.toContain("relaunch");
    fireEvent.click(button("Check for updates"));
    expect(button("Checking…")).toBeDisabled();
  });

  it("the launch-check box reads and writes the preference", async () => {
    localStorage.setItem(LAUNCH_CHECK_KEY, "1");
    render(<SoftwareUpdateCard updater={scriptedUpdater().updater} />);
    const box = screen.getByRole("checkbox", { name: "Check for updates when Tandrel starts" });
    expect(box).toBeChecked();
    fireEvent.click(box);
    expect(localStorage.getItem(LAUNCH_CHECK_KEY)).toBe("0");
    fireEvent.click(box);
    expect(localStorage.getItem(LAUNCH_CHECK_KEY)).toBe("1");
  });

  it("a local storage that throws reads as off and keeps the page working", async () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    render(<SoftwareUpdateCard updater={scriptedUpdater().updater} />);
    const box = screen.getByRole("checkbox", { name: "Check for updates when Tandrel starts" });
    expect(box).not.toBeChecked();
    fireEvent.click(box);
    expect(box).toBeChecked();
  });
});

describe("launch check and update banner", () => {
  async function renderApp(updater: Updater) {
    const b = fakeBackend();
    b.installBridge({ "app.version": () => "0.1.0" });
    render(
      <AppStoreProvider store={b.store()}>
        <App updater={updater} />
      </AppStoreProvider>,
    );
    await act(async () => {});
  }

  it.each([[null], ["0"], ["yes"]])("makes no request with the preference %s", async (stored) => {
    if (stored !== null) localStorage.setItem(LAUNCH_CHECK_KEY, stored);
    const s = scriptedUpdater();
    await renderApp(s.updater);
    expect(s.updater.calls).toEqual([]);
  });

  it("with the preference on, a found update shows the banner; Later hides it", async () => {
    localStorage.setItem(LAUNCH_CHECK_KEY, "1");
    const s = scriptedUpdater();
    await renderApp(s.updater);
    expect(s.updater.calls).toEqual(["check"]);
    await act(async () => s.check.resolve(update));
    expect(screen.getByText("Tandrel 0.2.0 is available.")).toBeInTheDocument();
    fireEvent.click(button("Later"));
    expect(screen.queryByText("Tandrel 0.2.0 is available.")).toBeNull();
  });

  it("nothing found or a failed check stays silent", async () => {
    localStorage.setItem(LAUNCH_CHECK_KEY, "1");
    const s = scriptedUpdater();
    await renderApp(s.updater);
    await act(async () => s.check.reject(new Error("offline")));
    expect(screen.queryByRole("region", { name: "Update" })).toBeNull();
  });

  it("the banner installs without progress, shows a failure and can try again", async () => {
    localStorage.setItem(LAUNCH_CHECK_KEY, "1");
    const s = scriptedUpdater();
    await renderApp(s.updater);
    await act(async () => s.check.resolve(update));
    fireEvent.click(button("Install & relaunch"));
    expect(button("Installing…")).toBeDisabled();
    await act(async () => s.install.reject(new Error("signature mismatch")));
    expect(screen.getByText("Update failed: signature mismatch")).toBeInTheDocument();
    expect(button("Install & relaunch")).toBeEnabled();
  });
});
