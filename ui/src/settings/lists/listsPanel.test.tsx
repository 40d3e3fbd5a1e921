import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { useAccountStore } from "../../stores/accounts";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { useLanguageStore } from "../../i18n";
import { ListsPanel } from "./ListsPanel";

let shell: FakeShell;
const subscribers = Array.from({ length: 150 }, (_, i) => ({ id: `s${i}`, email: `u${i}@x.org`, status: i === 0 ? "pending" : "active" }));

beforeEach(() => {
  useLanguageStore.getState().setChoice("auto");
  useServiceAccountStore.setState({ directory: null, account: null, accountKey: null });
  useAccountStore.setState({ accounts: [{ id: "a", email: "lists@club.org", protocol: "imap" }], loading: false });
  shell = installFakeShell()
    .on("get_directory_status", { baseUrl: "https://dir.example", loggedIn: true, accountId: "acc" })
    .on("lists_all", [{ id: "l1", name: "Annonces", senderName: "Club", senderAddress: "club@x.org", commandAddress: "LISTS@club.org", counts: { active: 150, pending: 1 } }])
    .on("newsletter_jobs", [{ id: "j1", listId: "l1", subject: "Mai", createdAt: 1, status: "running", sent: 2, failed: 1, total: 10 }])
    .on("newsletter_pause", { id: "j1", listId: "l1", subject: "Mai", createdAt: 1, status: "paused", sent: 3, failed: 1, total: 10 })
    .on("list_subscribers", (args: { offset: number; limit: number; q?: string }) => {
      const hits = subscribers.filter((s) => !args.q || s.email.includes(args.q));
      return { total: hits.length, items: hits.slice(args.offset, args.offset + args.limit) };
    });
});

describe("lists panel", () => {
  it("asks to sign in without a directory session", async () => {
    shell.on("get_directory_status", { baseUrl: "https://dir.example", loggedIn: false, accountId: null });
    render(<ListsPanel />);
    expect(await screen.findByText(/Sign in to your Corvane account/)).toBeTruthy();
    expect(shell.callsOf("lists_all")).toHaveLength(0);
  });

  it("pages subscribers by 100, debounces the search and steers a mailing", async () => {
    render(<ListsPanel />);
    fireEvent.click(await screen.findByText("Annonces"));
    await screen.findByText(/u99@x.org/);
    expect(screen.queryByText(/u100@x.org/)).toBeNull();
    expect(screen.getByText(/processes these messages while the app is open/)).toBeTruthy();
    fireEvent.click(screen.getByText("Show more (50 remaining)"));
    await screen.findByText(/u149@x.org/);
    expect(shell.callsOf("list_subscribers").map((c) => (c.args as { offset: number }).offset)).toEqual([0, 100]);

    vi.useFakeTimers();
    const before = shell.callsOf("list_subscribers").length;
    fireEvent.change(screen.getByPlaceholderText("Search for an address or a name"), { target: { value: "u14" } });
    await act(async () => void vi.advanceTimersByTime(200));
    expect(shell.callsOf("list_subscribers")).toHaveLength(before);
    await act(async () => void vi.advanceTimersByTime(60));
    expect(shell.callsOf("list_subscribers")).toHaveLength(before + 1);
    vi.useRealTimers();

    const progress = await screen.findByLabelText('Progress of "Mai"');
    expect((progress as HTMLProgressElement).value).toBe(30);
    fireEvent.click(screen.getByText("Pause"));
    await waitFor(() => expect(screen.getByText("Resume")).toBeTruthy());
    act(() => shell.emit("newsletter:progress", { id: "j1", listId: "l1", subject: "Mai", createdAt: 1, status: "done", sent: 9, failed: 1, total: 10 }));
    await waitFor(() => expect(screen.getByText(/sent · 9\/10, 1 rejected/)).toBeTruthy());
  });

  it("speaks the language in force, also in the list's detail", async () => {
    useLanguageStore.getState().setChoice("fr");
    render(<ListsPanel />);
    expect(await screen.findByText("Listes de diffusion")).toBeTruthy();
    expect(await screen.findByText(/150 abonnés, 1 en attente/)).toBeTruthy();
    fireEvent.click(screen.getByText("Annonces"));
    await screen.findByText(/u99@x.org/);
    expect(screen.getByText("Afficher plus (50 restants)")).toBeTruthy();
    expect(screen.getByPlaceholderText("Rechercher une adresse ou un nom")).toBeTruthy();
    expect(screen.getByLabelText("Progression de « Mai »")).toBeTruthy();
    expect(screen.getByText(/en cours · 2\/10, 1 refusé/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retour aux listes" })).toBeTruthy();

    act(() => useLanguageStore.getState().setChoice("de"));
    expect(screen.getByText("Mehr anzeigen (50 übrig)")).toBeTruthy();
    expect(screen.getByRole("form", { name: "Abonnent hinzufügen" })).toBeTruthy();
  });
});
