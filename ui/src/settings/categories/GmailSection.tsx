// Comparing our sorting with Gmail's tabs on a Gmail mailbox.
import { useState } from "react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { useLanguageStore } from "../../i18n/store";
import { useAccountStore } from "../../stores/accounts";
import { Card } from "../Group";
import { CATEGORIES } from "./categoryRules";
import { isGmailHost, mismatches, percent, type Comparison } from "./gmailComparison";

export function GmailSection() {
  const t = useTexts().mail.categories;
  const g = t.gmail;
  const locale = useLanguageStore((s) => s.locale);
  const accounts = useAccountStore((s) => s.accounts);
  const gmail = accounts.filter((a) => isGmailHost(a.imapHost));
  const [chosen, setChosen] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<Comparison | null>(null);
  if (gmail.length === 0) return null;
  const accountId = chosen && gmail.some((a) => a.id === chosen) ? chosen : gmail[0].id;

  const compare = async () => {
    setRunning(true);
    setError(null);
    try {
      setResult((await api.compareCategoriesWithGmail(accountId)) as Comparison);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <Card className="flex flex-col gap-2 text-[13px]">
      <p className="text-[13.5px] font-semibold">{g.title}</p>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{g.hint}</p>
      {gmail.length > 1 && (
        <label className="flex items-center gap-2">
          {g.account}
          <select className="input w-auto" value={accountId} onChange={(e) => setChosen(e.target.value)}>
            {gmail.map((a) => (
              <option key={a.id} value={a.id}>
                {a.email}
              </option>
            ))}
          </select>
        </label>
      )}
      <button type="button" className="btn-soft self-start" disabled={running} onClick={() => void compare()}>
        {running ? g.comparing : g.compare}
      </button>
      {error && (
        <p role="alert" dir="auto" className="text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
      {result &&
        (result.compared === 0 ? (
          <p>{g.nothing}</p>
        ) : (
          <div data-comparison="" className="flex flex-col gap-2">
            <p>{g.compared(result.compared)}</p>
            <table className="text-[12.5px]">
              <thead>
                <tr>
                  <th />
                  <th>{g.primaryHidden}</th>
                  <th>{g.primaryNoise}</th>
                  <th>{g.agreement}</th>
                </tr>
              </thead>
              <tbody>
                {([
                  [g.headersOnly, result.headers],
                  [g.currentRow, result.current],
                ] as const).map(([label, f]) => (
                  <tr key={label}>
                    <th className="text-left">{label}</th>
                    <td>{percent(f.primaryHidden, locale)}</td>
                    <td>{percent(f.primaryNoise, locale)}</td>
                    <td>{percent(f.agreement, locale)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p className="text-[12px] text-[color:var(--text-tertiary)]">{g.legend}</p>
            <details>
              <summary>{g.detail}</summary>
              <table className="text-[12px]">
                <thead>
                  <tr>
                    <th>{g.corner}</th>
                    {CATEGORIES.map((c) => (
                      <th key={c}>{t.names[c]}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {(result.current.confusion ?? []).map((cols, row) => (
                    <tr key={row}>
                      <th className="text-left">{g.gmailNames[row]}</th>
                      {CATEGORIES.map((c, col) => (
                        <td key={c}>{cols?.[col] ?? 0}</td>
                      ))}
                    </tr>
                  ))}
                </tbody>
              </table>
              {result.reclassified > 0 && <p>{g.reclassified(result.reclassified)}</p>}
              <ul data-mismatches="">
                {mismatches(result).map((m) => (
                  <li key={`${m.row}:${m.category}`}>
                    <strong>{g.cell(g.gmailNames[m.row], t.names[m.category], m.count)}</strong>
                    <ul>
                      {m.examples.map(([a, b], i) => (
                        <li key={i} dir="auto">
                          {a} — {b}
                        </li>
                      ))}
                    </ul>
                  </li>
                ))}
              </ul>
            </details>
          </div>
        ))}
    </Card>
  );
}
