import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { describe, expect, it } from "vitest";
import { ApiProvider } from "../apiContext";
import { deferred, fakeBackend, type Handler } from "../test/fakes";
import type { AttestationView, CommsView, ConfigStatus, DistractionChoice } from "../types";
import { AttestationsCard } from "./AttestationsCard";
import { DeviceHealthCard } from "./DeviceHealthCard";
import { FocusCard } from "./FocusCard";
import { LeaveManagementCard, LEFT_PENDING, LEFT_PUSHED } from "./LeaveManagementCard";
import { NoticesCard } from "./NoticesCard";
import { PrivacyCard } from "./PrivacyCard";

const fail = (text: string) => () => {
  throw text;
};

async function show(card: ReactElement, handlers: Record<string, Handler>) {
  const b = fakeBackend(handlers);
  const view = render(<ApiProvider api={b.api}>{card}</ApiProvider>);
  await act(async () => {});
  return { b, view, commands: () => b.commands() };
}

const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await act(async () => {});
};

const notice = (over: Partial<CommsView>): CommsView => ({
  id: "n1",
  title: "Quarterly reminder",
  body: "Line one\n<b>x</b>",
  requires_ack: false,
  read: false,
  read_at: null,
  acknowledged: false,
  action_needed: true,
  ...over,
});

describe("NoticesCard", () => {
  it("is hidden with no notices or a failed read", async () => {
    const { view } = await show(<NoticesCard />, { get_comms: () => [] });
    expect(view.container).toBeEmptyDOMElement();
    const failed = await show(<NoticesCard />, { get_comms: fail("state lock poisoned") });
    expect(failed.view.container).toBeEmptyDOMElement();
  });

  it("marks an unread notice read once, re-reads, then opens it; the body stays text", async () => {
    const comms = [notice({})];
    const { commands } = await show(<NoticesCard />, {
      get_comms: () => comms,
      mark_comm_read: () => {
        comms[0] = notice({ read: true, read_at: "2026-03-02T10:00:00Z", action_needed: false });
        return null;
      },
    });
    expect(screen.getByText("1 new")).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "unread" })).toBeInTheDocument();
    await click(/Quarterly reminder.*Read$/);
    expect(commands()).toEqual(["get_comms", "mark_comm_read", "get_comms"]);
    expect(screen.getByText((_, el) => el?.tagName === "P" && el.textContent === "Line one\n<b>x</b>")).toBeInTheDocument();
    expect(document.querySelector("b")).toBeNull();
    expect(screen.getByText(`Read ${new Date("2026-03-02T10:00:00Z").toLocaleDateString()}`)).toBeInTheDocument();
    await click(/Quarterly reminder.*Hide$/);
    await click(/Quarterly reminder.*Read$/);
    expect(commands()).toEqual(["get_comms", "mark_comm_read", "get_comms"]);
  });

  it("opens even when marking fails; acknowledging re-reads; an acknowledged notice shows the tick", async () => {
    const comms = [notice({ requires_ack: true }), notice({ id: "n2", title: "Done", read: true, requires_ack: true, acknowledged: true })];
    const { commands } = await show(<NoticesCard />, {
      get_comms: () => comms,
      mark_comm_read: fail("database is locked"),
      acknowledge_comm: fail("database is locked"),
    });
    await click(/Quarterly reminder.*Read$/);
    await click("I acknowledge");
    await click(/Done.*Read$/);
    expect(commands()).toEqual(["get_comms", "mark_comm_read", "get_comms", "acknowledge_comm", "get_comms"]);
    expect(screen.getByText("✓ Acknowledged")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "I acknowledge" })).toBeInTheDocument();
  });
});

describe("DeviceHealthCard", () => {
  it.each([
    [[], true],
    [[{ name: "fw", label: "Firewall", status: "not_assessed", detail: null, read_at: "" }], true],
    [[{ name: "fw", label: "Firewall", status: "warn", detail: "Stealth mode off", read_at: "" }], false],
  ])("no-checks text for %j: %s", async (signals, empty) => {
    await show(<DeviceHealthCard />, { get_posture: () => signals });
    expect(screen.queryByText("No health checks are available on this device.") !== null).toBe(empty);
  });

  it("shows every reading with its badge, and re-checks under the checking flag", async () => {
    const next = deferred<unknown>();
    let calls = 0;
    await show(<DeviceHealthCard />, {
      get_posture: () =>
        calls++ === 0
          ? [
              { name: "a", label: "Disk encryption", status: "ok", detail: null, read_at: "" },
              { name: "b", label: "Firewall", status: "fail", detail: "Off", read_at: "" },
              { name: "c", label: "Updates", status: "not_assessed", detail: null, read_at: "" },
            ]
          : next.promise,
    });
    expect(screen.getAllByText(/^(Good|Check|Off|N\/A)$/).map((e) => e.textContent)).toEqual(["Good", "Off", "Off", "N/A"]);
    await click("Re-check");
    expect(screen.getByRole("button", { name: "Checking…" })).toBeDisabled();
    await act(async () => next.resolve([]));
    expect(screen.getByRole("button", { name: "Re-check" })).toBeEnabled();
  });
});

describe("AttestationsCard", () => {
  const att = (over: Partial<AttestationView>): AttestationView => ({
    id: "a1",
    text: "I keep my device locked",
    cadence_days: 90,
    acknowledged: false,
    acknowledged_at: null,
    due: true,
    ...over,
  });

  it("confirms, then re-reads; a failure neither reports nor re-reads", async () => {
    const list = [att({}), att({ id: "a2", text: "Acceptable use", acknowledged: true, acknowledged_at: "2026-01-05T09:00:00Z", due: false })];
    let fails = true;
    const { commands } = await show(<AttestationsCard />, {
      get_attestations: () => list,
      acknowledge_attestation: () => {
        if (fails) throw "database is locked";
        list[0] = att({ acknowledged: true, acknowledged_at: "2026-03-01T00:00:00Z", due: false });
        return null;
      },
    });
    expect(screen.getByText("1 to confirm")).toBeInTheDocument();
    expect(screen.getByText(`Confirmed ${new Date("2026-01-05T09:00:00Z").toLocaleDateString()}`)).toBeInTheDocument();
    await click("I confirm");
    expect(commands()).toEqual(["get_attestations", "acknowledge_attestation"]);
    expect(screen.getByRole("button", { name: "I confirm" })).toBeEnabled();
    fails = false;
    await click("I confirm");
    expect(commands()).toEqual(["get_attestations", "acknowledge_attestation", "acknowledge_attestation", "get_attestations"]);
    expect(screen.getAllByText("✓ Confirmed")).toHaveLength(2);
  });

  it("shows Saving… while the call runs and the re-confirm line when due again", async () => {
    const pending = deferred<unknown>();
    await show(<AttestationsCard />, { get_attestations: () => [att({ acknowledged: true, due: true })], acknowledge_attestation: () => pending.promise });
    expect(screen.getByText("Due again — please re-confirm")).toBeInTheDocument();
    await click("I confirm");
    expect(screen.getByRole("button", { name: "Saving…" })).toBeDisabled();
    await act(async () => pending.resolve(null));
  });
});

describe("PrivacyCard", () => {
  it.each([
    [1, 1, "Your acknowledgement of 1 policy", "Whether you've read 1 notice from your org"],
    [2, 3, "Your acknowledgement of 2 policies", "Whether you've read 3 notices from your org"],
  ])("managed with %i attestations and %i notices", async (attestations, comms, a, c) => {
    await show(<PrivacyCard />, {
      get_privacy_summary: () => ({ assurance_enabled: true, org_name: "Acme <i>Ltd</i>", shared_signals: ["Firewall"], attestations, comms }),
    });
    expect(screen.getByText("This is a managed device (Acme <i>Ltd</i>).")).toBeInTheDocument();
    expect(screen.getByText("Shared with your organisation")).toBeInTheDocument();
    expect(screen.getByText(a)).toBeInTheDocument();
    expect(screen.getByText(c)).toBeInTheDocument();
  });

  it("unmanaged, and hidden when the read fails", async () => {
    await show(<PrivacyCard />, { get_privacy_summary: () => ({ assurance_enabled: false, org_name: null, shared_signals: [], attestations: 0, comms: 0 }) });
    expect(screen.getByText("Nothing leaves this device.")).toBeInTheDocument();
    expect(screen.getByText("Nothing. All your settings stay on this device.")).toBeInTheDocument();
    expect(screen.getAllByText("✕")).toHaveLength(7);
    const failed = await show(<PrivacyCard />, { get_privacy_summary: fail("state lock poisoned") });
    expect(failed.view.container).toBeEmptyDOMElement();
  });
});

describe("FocusCard", () => {
  const choices = (): DistractionChoice[] => [
    { id: "social", label: "Social media", blocked: false },
    { id: "news", label: "News", blocked: true },
    { id: "video", label: "Video", blocked: false },
  ];

  it("asks for blocker access only when turning a tile on", async () => {
    const { b, commands } = await show(<FocusCard />, { get_distractions: choices, set_distractions: () => null, ensure_blocker_access: () => true });
    await click(/Video.*Allowed$/);
    await click(/News.*Blocked in Work$/);
    expect(commands()).toEqual(["get_distractions", "set_distractions", "ensure_blocker_access", "set_distractions"]);
    expect(b.calls.filter((c) => c.cmd === "set_distractions").map((c) => c.args)).toEqual([
      { categoryIds: ["news", "video"] },
      { categoryIds: ["video"] },
    ]);
    expect(screen.getByRole("button", { name: /Video.*Blocked in Work$/ })).toHaveAttribute("aria-pressed", "true");
  });

  it("a refused permission shows the note until a later turn-on succeeds", async () => {
    let answer = false;
    await show(<FocusCard />, { get_distractions: choices, set_distractions: () => null, ensure_blocker_access: () => answer });
    await click(/Social media.*Allowed$/);
    expect(screen.getByText(/couldn't get permission to block sites/)).toBeInTheDocument();
    await click(/Social media.*Blocked in Work$/);
    expect(screen.getByText(/couldn't get permission to block sites/)).toBeInTheDocument();
    answer = true;
    await click(/Video.*Allowed$/);
    expect(screen.queryByText(/couldn't get permission/)).toBeNull();
  });

  it("a failed save restores the tiles from the backend; Saving… shows while it runs", async () => {
    const pending = deferred<unknown>();
    const { commands } = await show(<FocusCard />, { get_distractions: choices, set_distractions: () => pending.promise });
    await click(/Social media.*Allowed$/);
    expect(screen.getByText("Saving…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Social media.*Blocked in Work$/ })).toBeInTheDocument();
    await act(async () => pending.reject("database is locked"));
    expect(commands()).toEqual(["get_distractions", "set_distractions", "get_distractions"]);
    expect(screen.getByRole("button", { name: /Social media.*Allowed$/ })).toBeInTheDocument();
    expect(screen.queryByText("Saving…")).toBeNull();
  });
});

describe("LeaveManagementCard", () => {
  const managed: ConfigStatus = { managed: true, org_name: "Acme", portal_url: "http://127.0.0.1:1", org_id: "acme", pull_status: "ok", pull_at: "1" };
  const unmanaged = { ...managed, managed: false, org_name: null };

  it.each([
    [true, LEFT_PUSHED],
    [false, LEFT_PENDING],
  ])("evidence_pushed %s shows its message, then re-reads the status", async (pushed, message) => {
    let status = managed;
    const { b, commands } = await show(<LeaveManagementCard />, {
      get_config_status: () => status,
      perform_offboarding: () => {
        status = unmanaged;
        return { was_managed: true, reverted_to_personal: true, evidence_pushed: pushed };
      },
    });
    expect(screen.getByText("Acme")).toHaveClass("font-medium");
    await click("Leave management…");
    await click("Yes, leave management");
    expect(commands()).toEqual(["get_config_status", "perform_offboarding", "get_config_status"]);
    expect(b.calls[1].args).toEqual({});
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(screen.queryByText("Leave management")).toBeNull();
  });

  it("cancel closes the step; a failure keeps it open and shows nothing", async () => {
    const pending = deferred<unknown>();
    await show(<LeaveManagementCard />, { get_config_status: () => ({ ...managed, org_name: null }), perform_offboarding: () => pending.promise });
    expect(screen.getByText("your organisation")).toBeInTheDocument();
    await click("Leave management…");
    await click("Cancel");
    await click("Leave management…");
    await click("Yes, leave management");
    expect(screen.getByRole("button", { name: "Leaving…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    await act(async () => pending.reject("invalid configuration: not managed"));
    expect(screen.getByRole("button", { name: "Yes, leave management" })).toBeEnabled();
    expect(screen.queryByText(/left management/)).toBeNull();
  });

  it("is hidden when unmanaged or the read fails", async () => {
    const a = await show(<LeaveManagementCard />, { get_config_status: () => unmanaged });
    expect(a.view.container).toBeEmptyDOMElement();
    const b = await show(<LeaveManagementCard />, { get_config_status: fail("state lock poisoned") });
    expect(b.view.container).toBeEmptyDOMElement();
  });
});
