import { describe, expect, it, vi } from "vitest";
import { activateFocusTrap } from "./focusTrap";

function key(k: string, shiftKey = false) {
  document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true, cancelable: true }));
}

describe("focus trap", () => {
  it("makes the rest inert, cycles Tab inside, closes on Escape and gives focus back", () => {
    document.body.innerHTML = `
      <button id="opener">open</button>
      <div id="toasts" data-a11y-keep></div>
      <div id="already" inert></div>
      <div id="wrap"><div id="dlg"><button id="one">1</button><input type="hidden"><button id="two" data-autofocus>2</button></div></div>`;
    const opener = document.getElementById("opener")!;
    opener.focus();
    const onClose = vi.fn();
    const deactivate = activateFocusTrap(document.getElementById("dlg")!, { onClose });

    expect(opener.hasAttribute("inert")).toBe(true);
    expect(document.getElementById("toasts")!.hasAttribute("inert")).toBe(false);
    expect(document.activeElement?.id).toBe("two");
    key("Tab");
    expect(document.activeElement?.id).toBe("one");
    key("Tab", true);
    expect(document.activeElement?.id).toBe("two");
    key("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);

    deactivate();
    expect(opener.hasAttribute("inert")).toBe(false);
    expect(document.getElementById("already")!.hasAttribute("inert")).toBe(true);
    expect(document.activeElement).toBe(opener);
  });

  it("leaves a Tab a field took for itself where it is, and moves the focus for any other", () => {
    document.body.innerHTML = `<div id="dlg"><input id="field"><button id="next">next</button></div>`;
    const field = document.getElementById("field")!;
    // A recipient field completing the address it holds.
    field.addEventListener("keydown", (e) => e.preventDefault());
    const deactivate = activateFocusTrap(document.getElementById("dlg")!);
    field.focus();
    key("Tab");
    expect(document.activeElement).toBe(field);
    document.getElementById("next")!.focus();
    key("Tab", true);
    expect(document.activeElement).toBe(field);
    deactivate();
  });

  it("gives focus to the caller's target when it was opened with nothing focused", () => {
    document.body.innerHTML = `<button data-menu-button>menu</button><div id="dlg"><button>1</button></div>`;
    (document.activeElement as HTMLElement | null)?.blur();
    const button = document.querySelector<HTMLElement>("[data-menu-button]")!;
    const deactivate = activateFocusTrap(document.getElementById("dlg")!, { returnFocus: () => button });
    deactivate();
    expect(document.activeElement).toBe(button);
  });
});
