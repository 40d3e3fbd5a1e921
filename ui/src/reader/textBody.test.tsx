import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { useSearchTermsStore } from "../stores/searchTerms";
import { BodyView } from "./BodyView";
import { TextBody } from "./TextBody";

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useSearchTermsStore.setState({ terms: [] });
});

const parts = () => [...document.querySelectorAll("[data-part]")].map((e) => e.getAttribute("data-part"));

describe("plain-text body", () => {
  it("shows the text, then the signature block, then a closed quote pill that opens", () => {
    render(<TextBody text={"Fine by me.\n-- \nBob\n\nOn Mon, 3 Mar 2024, Ann wrote:\n> Shall we?"} subject="Re: Plans" forwarder="Bob" />);
    expect(parts()).toEqual(["text", "signature", "quote"]);
    expect(screen.getByRole("group", { name: "Signature" }).textContent).toBe("Bob");
    const pill = screen.getByRole("button", { name: "Show quoted text" });
    expect(screen.queryByText(/Shall we/)).toBeNull();
    fireEvent.click(pill);
    expect(screen.getByText(/Shall we/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hide quoted text" })).toBeTruthy();
  });

  it("lays a long text out in pieces that hold the whole text, the search's marks in them", () => {
    const text = Array.from({ length: 400 }, (_, i) => `Mile ${i}, line: the road goes on past the harbour.`).join("\n");
    useSearchTermsStore.setState({ terms: ["harbour"] });
    render(<TextBody text={text} subject={null} forwarder={null} />);
    const pieces = [...document.querySelectorAll("[data-text-piece]")];
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.map((p) => p.textContent).join("")).toBe(text);
    expect(document.querySelectorAll("mark").length).toBe(400);
  });

  it("folds a signature when the conversation view asks", () => {
    render(<TextBody text={"Hi\n-- \nBob"} subject={null} forwarder={null} signatureFold="closed" />);
    expect(screen.queryByRole("group", { name: "Signature" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show signature" }));
    expect(screen.getByRole("group", { name: "Signature" })).toBeTruthy();
  });

  it("draws a forward inside a forward as nested cards, the inner one folded", () => {
    const text =
      "FYI\n---------- Forwarded message ---------\nFrom: Carol\nSubject: Fwd: budget\n\nsee below\n---------- Forwarded message ---------\nFrom: Dan\nSubject: budget\n\nthe numbers";
    render(<TextBody text={text} subject="Fwd: budget" forwarder="Bob" />);
    expect(screen.getByText("Forwarded by Bob")).toBeTruthy();
    expect(screen.getByText("Carol")).toBeTruthy();
    expect(screen.queryByText("Dan")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show forwarded message" }));
    expect(screen.getByText("Dan")).toBeTruthy();
    expect(screen.getByText("the numbers")).toBeTruthy();
  });

  it("says so when the message is empty, and marks search terms", () => {
    const { unmount } = render(<TextBody text="  " subject={null} forwarder={null} />);
    expect(screen.getByText("(empty message)")).toBeTruthy();
    unmount();
    useSearchTermsStore.setState({ terms: ["budget"] });
    render(<TextBody text="The budget is ready" subject={null} forwarder={null} />);
    expect(document.querySelector("mark")!.textContent).toBe("budget");
  });
});

describe("a message still encrypted", () => {
  // Its text is inside the encrypted part: the security row says what it needs, the body says nothing.
  it.each([
    ["S/MIME, not decrypted", { scheme: "smime", payloadAttachment: 0 }, false],
    ["OpenPGP, not decrypted", { scheme: "openpgp", payloadAttachment: 0 }, false],
    ["decrypted, and empty", { scheme: "smime", payloadAttachment: null, decrypted: true }, true],
  ])("%s", (_, encryption, empty) => {
    const message = { bodyText: "", attachments: [{ name: "smime.p7m" }], security: { encryption } };
    render(<BodyView message={message as never} accountId="a" google={false} />);
    expect(screen.queryByText("(empty message)") !== null).toBe(empty);
  });
});
