import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeShell } from "../testing/fakeShell";

const to = () => screen.queryByRole("combobox", { name: "To" }) as HTMLInputElement | null;

// A session as the program starts it: its own modules, the composer's code not read yet.
async function freshSession() {
  vi.resetModules();
  const [{ loadAllDictionaries }, { slots }, { useLanguageStore }, { useAccountStore }, { useUiStore }, { setNarrow }, composer] = await Promise.all([
    import("../i18n/texts"),
    import("../app/slots"),
    import("../i18n/store"),
    import("../stores/accounts"),
    import("../stores/ui"),
    import("../testing/deferred"),
    import("./deferred"),
  ]);
  await loadAllDictionaries();
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  composer.installDeferredComposer();
  // The frame's way of showing the composer: its slot while it is open.
  function Frame() {
    const open = useUiStore((s) => s.composerOpen);
    return open ? <slots.Composer /> : null;
  }
  render(<Frame />);
  const openComposer = (seed?: Record<string, unknown>) => act(() => useUiStore.getState().openComposer(seed ?? null));
  return { openComposer, preload: composer.preloadComposer };
}

beforeEach(() => {
  installFakeShell().on("lists_all", []).on("smtp_supports_dsn", false).on("get_default_signature", null).on("contacts_search", []);
});

// A person opens the composer and types at once: nothing typed before the To field is there is lost.
describe("typing at once into the first new message of a session", () => {
  it("keys typed while the composer's code still loads land in To", async () => {
    const session = await freshSession();
    const user = userEvent.setup();
    session.openComposer();
    await user.keyboard("bob@y.orf{Backspace}g");
    await screen.findByRole("combobox", { name: "To" }, { timeout: 5000 });
    expect(to()!.value).toBe("bob@y.org");
    expect(document.activeElement).toBe(to());
    await user.keyboard("!");
    expect(to()!.value).toBe("bob@y.org!");
  });

  it("with the code read ahead, keys typed as the composer opens land in To", async () => {
    const session = await freshSession();
    const user = userEvent.setup();
    await session.preload();
    session.openComposer();
    await user.keyboard("ann@x.org");
    await screen.findByRole("combobox", { name: "To" }, { timeout: 5000 });
    expect(to()!.value).toBe("ann@x.org");
    expect(document.activeElement).toBe(to());
  });

  it("a reply takes nothing from the keys: its body has the focus", async () => {
    const session = await freshSession();
    const user = userEvent.setup();
    session.openComposer({ to: "ann@x.org", subject: "Re: x", body: "\n\n> hi\n", caret: 0 });
    await user.keyboard("Hi");
    const body = (await screen.findByRole("textbox", { name: "Message" }, { timeout: 5000 })) as HTMLTextAreaElement;
    await user.keyboard("!");
    expect(body.value).toBe("!\n\n> hi\n");
    expect(to()!.value).toBe("");
  });
});
