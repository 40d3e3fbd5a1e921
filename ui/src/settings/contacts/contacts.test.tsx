import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { setNarrow } from "../../testing/deferred";
import { useAccountStore } from "../../stores/accounts";
import { useToastStore } from "../../stores/toasts";
import { ContactsTab } from "./ContactsTab";
import { chooseAccount } from "./CardDavCard";
import { fold, foldContacts, searchContacts, type Contact } from "./contactSearch";

let shell: FakeShell;
let contacts: Contact[];

const toasts = () => useToastStore.getState().toasts.map((t) => t.text);

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  useToastStore.setState({ toasts: [] });
  useAccountStore.setState({
    accounts: [
      { id: "pw", email: "me@mail.example.org", authMethod: "password" },
      { id: "g", email: "g@gmail.com", authMethod: "oauth", provider: "google" },
    ],
    loading: false,
  });
  contacts = [
    { email: "zoe@x.org", name: "Zoé Martin", sent: 3, received: 0, books: ["carddav:s1"] },
    { email: "bob@y.org", name: null, sent: 0, received: 2, books: ["phone", "carddav:gone"] },
  ];
  shell = installFakeShell()
    .on("contacts_all", () => contacts)
    .on("carddav_sources", [{ id: "s1", label: "Radicale", username: "me", lastCount: 1, lastSync: 0, lastError: null }]);
});

describe("address-book search", () => {
  it.each([
    ["zoe", ["zoe@x.org"]],
    ["ZOÉ", ["zoe@x.org"]],
    ["martin", ["zoe@x.org"]],
    ["y.org", ["bob@y.org"]],
    ["", ["zoe@x.org", "bob@y.org"]],
    ["nobody", []],
  ])("%j finds %j", (q, want) => {
    expect(searchContacts(foldContacts(contacts), q).rows.map((c) => c.email)).toEqual(want);
  });

  it("folds decomposed and precomposed accents alike", () => {
    expect(fold("Zoe\u0301")).toBe(fold("Zoé"));
  });

  it("301 matches show 300 rows and say how many more", async () => {
    contacts = Array.from({ length: 301 }, (_, i) => ({ email: `p${i}@x.org`, name: `Person ${i}` }));
    render(<ContactsTab />);
    await waitFor(() => expect(document.querySelector("[data-contacts]")).not.toBeNull());
    const items = [...document.querySelectorAll("[data-contacts] li")];
    expect(items).toHaveLength(301);
    expect(items.at(-1)!.textContent).toBe("…and 1 more: refine your search.");
    fireEvent.change(screen.getByLabelText("Search for a name or an address"), { target: { value: "person 30" } });
    expect([...document.querySelectorAll("[data-contacts] li")].map((li) => li.querySelector("span span")?.textContent)).toEqual(["Person 30", "Person 300"]);
  }, 20_000);
});

describe("contacts list", () => {
  it("describes each contact with its counts and books", async () => {
    render(<ContactsTab />);
    await screen.findByText("Zoé Martin");
    expect(screen.getByText("zoe@x.org · 3 sent · Radicale")).toBeTruthy();
    expect(screen.getByText("2 received · phone · CardDAV")).toBeTruthy();
  });

  it.each([
    ["fr", ["zoe@x.org · 1 envoyé · 1 reçu · Radicale", "bob@y.org · 1 234 envoyés · 2 reçus"]],
    ["en", ["zoe@x.org · 1 sent · 1 received · Radicale", "bob@y.org · 1,234 sent · 2 received"]],
    ["de", ["zoe@x.org · 1 gesendet · 1 empfangen · Radicale", "bob@y.org · 1.234 gesendet · 2 empfangen"]],
  ] as const)("writes the counts in %s with the language's singular and number format", async (lang, want) => {
    useLanguageStore.getState().setChoice(lang);
    contacts = [
      { email: "zoe@x.org", name: "Zoé Martin", sent: 1, received: 1, books: ["carddav:s1"] },
      { email: "bob@y.org", name: "Bo", sent: 1234, received: 2 },
    ];
    render(<ContactsTab />);
    await screen.findByText("Zoé Martin");
    const lines = [...document.querySelectorAll("[data-contacts] li")].map((li) => li.querySelector("span.min-w-0 > span:last-child")?.textContent);
    expect(lines).toEqual(want.map((w) => w.replace(" 234", "\u202f234")));
  });

  it("hiding removes the contact and says so; the history re-read tells the count", async () => {
    shell.on("contacts_hide", null).on("contacts_refresh", 1);
    render(<ContactsTab />);
    fireEvent.click(await screen.findByRole("button", { name: "Stop suggesting Zoé Martin" }));
    await waitFor(() => expect(screen.queryByText("Zoé Martin")).toBeNull());
    expect(shell.callsOf("contacts_hide")[0].args).toEqual({ email: "zoe@x.org" });
    expect(toasts()).toEqual(["Zoé Martin will no longer be suggested."]);
    fireEvent.click(screen.getByRole("button", { name: "Re-read history" }));
    await waitFor(() => expect(toasts()).toContain("1 known address."));
  });

  it("a listing failure gives a notice and an empty list", async () => {
    shell.on("contacts_all", () => {
      throw "database closed";
    });
    render(<ContactsTab />);
    await screen.findByText("No contacts yet: they appear as you exchange emails.");
    expect(toasts()).toEqual(["database closed"]);
  });
});

describe("CardDAV servers", () => {
  it.each([
    ["empty fields take the account's address and domain", { accountId: "", url: "", username: "", password: "" }, { url: "mail.example.org", username: "me@mail.example.org" }],
    ["a typed username stays", { accountId: "", url: "", username: "typed", password: "" }, { url: "mail.example.org", username: "typed" }],
    ["a typed server stays", { accountId: "", url: "dav.host", username: "", password: "" }, { url: "dav.host", username: "me@mail.example.org" }],
  ])("choosing an account: %s", (_n, form, want) => {
    expect(chooseAccount(form, "pw", "me@mail.example.org")).toMatchObject({ accountId: "pw", ...want });
  });

  async function openForm() {
    render(<ContactsTab />);
    fireEvent.click(await screen.findByRole("button", { name: "Add a server" }));
    return within(screen.getByRole("form", { name: "Add a contact server" }));
  }

  it("offers only password accounts, and an account's password sends none of its own", async () => {
    shell.on("carddav_add", { id: "s2", label: "mail.example.org", username: "typed", lastCount: 12 });
    const form = await openForm();
    const choice = form.getByLabelText("Password") as HTMLSelectElement;
    expect([...choice.options].map((o) => o.textContent)).toEqual(["Another password", "The one for the me@mail.example.org account"]);
    fireEvent.change(form.getByLabelText("Username"), { target: { value: "typed" } });
    fireEvent.change(choice, { target: { value: "pw" } });
    expect(form.getByLabelText("Username")).toHaveProperty("value", "typed");
    expect(form.queryByLabelText("Password (or app password)")).toBeNull();
    fireEvent.click(form.getByRole("button", { name: "Add and import" }));
    await waitFor(() => expect(toasts()).toEqual(["mail.example.org: 12 addresses imported."]));
    expect(shell.callsOf("carddav_add")[0].args).toEqual({ url: "mail.example.org", username: "typed", password: null, accountId: "pw" });
  });

  it("a server whose first reading fails is still added, and the failure is told", async () => {
    shell.on("carddav_add", { id: "s2", label: "dav", username: "u", lastError: "401 Unauthorized" });
    const form = await openForm();
    fireEvent.change(form.getByLabelText("Server address"), { target: { value: "dav.host" } });
    fireEvent.change(form.getByLabelText("Username"), { target: { value: "u" } });
    fireEvent.change(form.getByLabelText("Password (or app password)"), { target: { value: "pw" } });
    fireEvent.click(form.getByRole("button", { name: "Add and import" }));
    await waitFor(() => expect(toasts()).toEqual(["Server added, but reading failed: 401 Unauthorized"]));
    expect(shell.callsOf("carddav_add")[0].args).toEqual({ url: "dav.host", username: "u", password: "pw", accountId: null });
    expect(screen.queryByRole("form")).toBeNull();
  });

  it("sync names the sources that failed", async () => {
    shell.on("carddav_sync", [
      { id: "s1", label: "Radicale", username: "me", lastError: "timeout" },
      { id: "s3", label: "Work", username: "me", lastCount: 3 },
    ]);
    render(<ContactsTab />);
    fireEvent.click(await screen.findByRole("button", { name: "Sync" }));
    await waitFor(() => expect(toasts()).toEqual(["Synced, except Radicale."]));
  });
});
