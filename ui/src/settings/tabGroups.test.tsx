import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { TabGroups } from "./TabGroups";
import { textsFor } from "../i18n/texts";
import { TAB_GROUPS, filledTabGroups, installTabGroupItem } from "./tabGroups";

describe("tab groups", () => {
  it("draws a tab's filled groups in the tab's order, whatever the install order, and replaces an item of the same id", () => {
    installTabGroupItem("account", "certificates", { id: "c", Content: () => <p>certs</p> });
    installTabGroupItem("account", "veltatransfert", { id: "k", Content: () => <p>old key</p> });
    installTabGroupItem("account", "veltatransfert", { id: "k", Content: () => <p>key</p> });
    installTabGroupItem("account", "account", { id: "a", Content: () => <p>panel</p> });
    installTabGroupItem("account", "service", { id: "s", Content: () => <p>status</p> });
    // Each group once: the service's state is not drawn twice.
    expect(filledTabGroups("account").map((g) => g.def.id)).toEqual(["account", "service", "veltatransfert", "certificates"]);
    render(<TabGroups tab="account" />);
    expect(screen.getByRole("region", { name: "Account" }).textContent).toContain("panel");
    expect(screen.getByRole("region", { name: "VeltaTransfert" }).textContent).toBe("VeltaTransfertkey");
    expect(screen.getByText("certs")).toBeTruthy();
    expect(screen.getAllByText("status")).toHaveLength(1);
    expect(filledTabGroups("nothing")).toEqual([]);
  });

  it("draws each group of the account tab once, in the tab's order", () => {
    for (const id of ["account", "service", "veltatransfert", "devices"])
      installTabGroupItem("account", id, { id: `only-${id}`, Content: () => <p>{`item ${id}`}</p> });
    expect(filledTabGroups("account").map((g) => g.def.id)).toEqual(["account", "service", "veltatransfert", "certificates", "devices"]);
    render(<TabGroups tab="account" />);
    expect(screen.getAllByRole("region", { name: "Service" })).toHaveLength(1);
    expect(screen.getAllByText("item service")).toHaveLength(1);
  });

  // The tab's hint under its label says what the tab holds: every one of its groups.
  it.each(["en", "fr", "de"] as const)("the account tab's hint in %s names each of its groups", (lang) => {
    const t = textsFor(lang);
    const certificates = t.security.certificates.title.replace(/S\/MIME-?/, "").trim();
    const names = [...TAB_GROUPS.account.flatMap((g) => (g.title ? [g.title(t)] : [])), certificates];
    const hint = t.settings.tabs.account.hint.toLowerCase();
    expect(names.filter((n) => !hint.includes(n.toLowerCase()))).toEqual([]);
  });
});
