import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { resetLinkRules, useLinkRulesStore } from "../stores/linkRules";
import { BUILTIN_LINK_RULES, cleanUrl, isOpaqueHost, mergeLinkRules } from "./linkRules";
import { classifyLink, decideLink } from "./openLink";

const rules = BUILTIN_LINK_RULES;
const enc = encodeURIComponent;

describe("cleaning URLs", () => {
  const google = `https://www.google.com/url?sa=t&url=${enc("https://shop.example/p?id=7&utm_source=news")}&usg=x`;
  const b64url = (s: string) => btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  it.each([
    [
      "tracking parameters from query and fragment, others kept in order",
      "https://a.example/p?x=1&utm_source=nl&fbclid=abc&y=2#utm_medium=mail&k=v",
      { url: "https://a.example/p?x=1&y=2#k=v", removed: ["utm_source", "fbclid", "utm_medium"], unwrapped: [] },
    ],
    ["the ? dropped when nothing is left", "https://a.example/p?utm_campaign=x&gclid=1", { url: "https://a.example/p", removed: ["utm_campaign", "gclid"], unwrapped: [] }],
    ["a fragment path is not parameters", "https://a.example/#/route?utm_source=x", { url: "https://a.example/#/route?utm_source=x", removed: [], unwrapped: [] }],
    [
      "SafeLinks around a Google redirect: unwrapped twice",
      `https://eur01.safelinks.protection.outlook.com/?url=${enc(google)}&data=1`,
      { url: "https://shop.example/p?id=7", removed: ["utm_source"], unwrapped: ["Outlook SafeLinks", "Google"] },
    ],
    [
      "Proofpoint v2",
      "https://urldefense.proofpoint.com/v2/url?u=https-3A__bank.example_login-3Fa-3D1&d=x",
      { url: "https://bank.example/login?a=1", removed: [], unwrapped: ["Proofpoint"] },
    ],
    [
      "Proofpoint v3 with placeholders restored from the token",
      `https://urldefense.com/v3/__https://bank.example/a*b*c__;${b64url("?=")}!!abc`,
      { url: "https://bank.example/a?b=c", removed: [], unwrapped: ["Proofpoint"] },
    ],
    [
      "Proofpoint v3 with too few token characters stays",
      `https://urldefense.com/v3/__https://bank.example/a*b*c__;${b64url("?")}!!abc`,
      { url: `https://urldefense.com/v3/__https://bank.example/a*b*c__;${b64url("?")}!!abc`, removed: [], unwrapped: [] },
    ],
    ["not a URL", "not a url", { url: "not a url", removed: [], unwrapped: [] }],
  ])("%s", (_n, input, expected) => {
    expect(cleanUrl(input, rules)).toEqual(expected);
  });

  it("stops after five passes of redirections", () => {
    let url = "https://final.example/";
    for (let i = 0; i < 7; i++) url = `https://www.google.com/url?q=${enc(url)}`;
    expect(cleanUrl(url, rules).unwrapped).toHaveLength(5);
  });

  it("merges server rules: unions built-in first, broken patterns never match", () => {
    const merged = mergeLinkRules(rules, {
      providers: {
        "corvane:global": { urlPattern: ".*", rules: ["utm(?:_[a-z_]*)?", "ref"] },
        broken: { urlPattern: "(", rules: ["x"] },
        shop: { urlPattern: "^https://shop\\.example", rawRules: ["/tracking/[0-9]+"] },
      },
      opaqueHosts: ["trk.example"],
      decoders: ["proofpoint-v2"],
      version: 3,
    });
    expect(merged.providers["corvane:global"].rules!.slice(-2)).toEqual(["xtor", "ref"]);
    expect(merged.providers["corvane:global"].rules!.filter((r) => r.startsWith("utm"))).toHaveLength(1);
    expect(merged.decoders).toEqual(["proofpoint-v2", "proofpoint-v3"]);
    expect(merged.version).toBe(3);
    expect(isOpaqueHost("go.trk.example", merged)).toBe(true);
    expect(cleanUrl("https://shop.example/tracking/123/p?ref=a&x=1", merged)).toMatchObject({ url: "https://shop.example/p?x=1", removed: ["ref"] });
  });
});

describe("the link-rules store", () => {
  beforeEach(resetLinkRules);
  it.each([
    ["a server rule set", JSON.stringify({ providers: { extra: { urlPattern: ".*", rules: ["ref"] } } }), "server"],
    ["nothing", null, "builtin"],
    ["no providers object", JSON.stringify({ providers: [] }), "builtin"],
    ["unreadable text", "{", "builtin"],
  ])("loads once: %s gives %s", async (_n, answer, source) => {
    const shell = installFakeShell().on("link_rules", answer);
    await Promise.all([useLinkRulesStore.getState().ensureLoaded(), useLinkRulesStore.getState().ensureLoaded()]);
    expect(shell.callsOf("link_rules")).toHaveLength(1);
    expect(useLinkRulesStore.getState().source).toBe(source);
  });
});

describe("classifying and opening links", () => {
  it.each([
    ["mailto", "mailto:jane%20doe@x.example?subject=Hi%20there", "", { kind: "mailto", to: "jane doe@x.example", subject: "Hi there" }],
    ["other scheme", "ftp://x.example/f", "", { kind: "blocked" }],
    ["script scheme", "JAVA\tSCRIPT:alert(1)", "", { kind: "blocked" }],
    ["unparsable", "http://[bad", "", { kind: "blocked" }],
    ["text is a host elsewhere", "https://evil.example/login", "www.mybank.com", { kind: "web", url: "https://evil.example/login", misleading: { shown: "mybank.com", actual: "evil.example" } }],
    ["text with scheme and path", "https://evil.example/", "https://mybank.com:443/login", { kind: "web", url: "https://evil.example/", misleading: { shown: "mybank.com", actual: "evil.example" } }],
    ["subdomain of the shown host", "https://login.mybank.com/", "mybank.com", { kind: "web", url: "https://login.mybank.com/", misleading: null }],
    ["shown host is a subdomain", "https://mybank.com/", "www.secure.mybank.com", { kind: "web", url: "https://mybank.com/", misleading: null }],
    ["ordinary text", "https://evil.example/", "Click here", { kind: "web", url: "https://evil.example/", misleading: null }],
  ])("%s", (_n, href, text, expected) => {
    expect(classifyLink(href, text)).toEqual(expected);
  });

  const prefs = { linkCleaning: true, linkResolve: "ask" as const, linkConfirm: false };
  it.each([
    ["no confirmation: opens the cleaned URL", "https://a.example/?utm_source=x", "", prefs, true, { action: "open", url: "https://a.example/" }],
    ["cleaning off", "https://a.example/?utm_source=x", "", { ...prefs, linkCleaning: false }, true, { action: "open", url: "https://a.example/?utm_source=x" }],
    ["misleading always asks", "https://evil.example/", "bank.example", prefs, true, "dialog"],
    ["confirmation on", "https://a.example/", "", { ...prefs, linkConfirm: true }, true, "dialog"],
    ["opaque host with always-reveal", "https://bit.ly/x", "", { ...prefs, linkResolve: "always" as const }, true, "dialog"],
    ["opaque host, server not allowed", "https://bit.ly/x", "", { ...prefs, linkResolve: "always" as const }, false, { action: "open", url: "https://bit.ly/x" }],
    ["mailto", "mailto:a@b.example", "", prefs, true, { action: "compose", to: "a@b.example", subject: "" }],
  ])("%s", (_n, href, text, p, serverAllowed, expected) => {
    const d = decideLink(href, text, p, rules, "acc", serverAllowed);
    if (expected === "dialog") expect(d.action).toBe("dialog");
    else expect(d).toEqual(expected);
  });
});
