import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Modal } from "./Modal";

// One dialog handing over to the next in the same change, as the settings do
// when "Add an address" closes them and opens the address dialog.
function HandOver() {
  const [open, setOpen] = useState<"none" | "first" | "second">("none");
  const close = () => setOpen("none");
  return (
    <>
      <button type="button" onClick={() => setOpen("first")}>
        Open
      </button>
      <Modal open={open === "first"} onClose={close} label="First">
        <button type="button" onClick={() => setOpen("second")}>
          Next
        </button>
      </Modal>
      <Modal open={open === "second"} onClose={close} label="Second">
        <input aria-label="Address" autoFocus />
      </Modal>
    </>
  );
}

describe("modal dialogs", () => {
  it("a dialog opened as another closes keeps its focused field, every time, and gives focus back on closing", () => {
    render(<HandOver />);
    const opener = screen.getByRole("button", { name: "Open" });
    for (let round = 1; round <= 3; round++) {
      opener.focus();
      fireEvent.click(opener);
      fireEvent.click(screen.getByRole("button", { name: "Next" }));
      expect(document.activeElement, `round ${round}`).toBe(screen.getByRole("textbox", { name: "Address" }));
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(document.activeElement, `round ${round}`).toBe(opener);
    }
  });
});
