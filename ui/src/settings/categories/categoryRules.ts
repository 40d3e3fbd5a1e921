// Category rules as the settings edit them, and storing a list: saved, applied to the mail
// already received, and the shown lists refreshed.
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { currentTexts } from "../../i18n/texts";
import type { Dictionary } from "../../i18n/texts";
import { useAccountStore } from "../../stores/accounts";
import { useMailStore } from "../../stores/mail";
import { flushPrefs, usePrefsStore } from "../../stores/prefs";
import { toast } from "../../stores/toasts";
import { useUnifiedStore } from "../../stores/unified";

export const CATEGORIES = ["primary", "newsletters", "promotions", "notifications"] as const;
export type Category = (typeof CATEGORIES)[number];
export const FIELDS = ["from", "domain", "subject", "body", "attachment"] as const;
export type RuleField = (typeof FIELDS)[number];
export const MAX_CONDITIONS = 10;
export const MAX_VALUE = 200;

export interface Condition {
  field: RuleField;
  value: string;
}

export interface CategoryRule {
  id: string;
  match: "all" | "any";
  conditions: Condition[];
  category: Category;
}

export function newRule(): CategoryRule {
  return { id: crypto.randomUUID(), match: "all", conditions: [{ field: "from", value: "" }], category: "newsletters" };
}

export const newCondition = (): Condition => ({ field: "subject", value: "" });

export function isComplete(rule: CategoryRule): boolean {
  return rule.conditions.length > 0 && rule.conditions.every((c) => c.field === "attachment" || c.value.trim() !== "");
}

type T = Dictionary["mail"]["categories"];

export function ruleSummary(rule: CategoryRule, t: T): string {
  const parts = rule.conditions.map((c) => (c.field === "attachment" ? t.rules.fields.attachment : `${t.rules.fields[c.field]} “${c.value}”`));
  return `${parts.join(rule.match === "all" ? t.rules.and : t.rules.or)} → ${t.names[rule.category]}`;
}

/** The rules as stored in the preferences; anything unreadable is left out. */
export function readRules(raw: Record<string, unknown>[]): CategoryRule[] {
  return raw.filter((r): r is CategoryRule & Record<string, unknown> => typeof r.id === "string" && Array.isArray(r.conditions) && CATEGORIES.includes(r.category as Category)) as CategoryRule[];
}

export async function storeRules(rules: CategoryRule[]): Promise<void> {
  const t = currentTexts().mail.categories.rules;
  usePrefsStore.getState().setCategoryRules(rules as unknown as Record<string, unknown>[]);
  try {
    await flushPrefs();
    const n = (await api.applyCategoryRules()) ?? 0;
    const { activeId, accounts } = useAccountStore.getState();
    if (activeId) void useMailStore.getState().refresh(activeId);
    void useUnifiedStore.getState().load(accounts);
    toast(t.saved(Number(n)));
  } catch (e) {
    toast(errorText(e), { tone: "error" });
  }
}
