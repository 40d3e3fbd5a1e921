// The address of the maker's service, for a self-hosted server; an old API key kept
// on this device can be deleted here.
import { useEffect, useState } from "react";
import { useTexts } from "../../i18n/texts";
import { api } from "../../ipc/api";
import { ErrorText } from "../Controls";
import { Card } from "../Group";
import { useServiceSettings } from "../account/serviceSettings";

export function ServiceAddress() {
  const t = useTexts().accounts.service;
  const { settings, error, load } = useServiceSettings();
  const [address, setAddress] = useState("");
  const [saveError, setSaveError] = useState<string | null>(null);
  useEffect(() => {
    if (settings) setAddress(settings.baseUrl !== settings.defaultBaseUrl ? settings.baseUrl : "");
  }, [settings]);
  const save = async (apiKey?: string) => {
    setSaveError(null);
    try {
      await api.setApiSettings(address, apiKey);
      await load();
    } catch (e) {
      setSaveError(typeof e === "string" ? e : String(e));
    }
  };
  return (
    <Card className="flex flex-col gap-2">
      <h5 className="text-[13px] font-semibold">{t.addressTitle}</h5>
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <input className="input" aria-label={t.addressTitle} placeholder={settings?.defaultBaseUrl ?? ""} value={address} onChange={(e) => setAddress(e.target.value)} />
        <button type="submit" className="btn-soft">{t.apply}</button>
      </form>
      <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.addressHint}</p>
      {settings?.hasKey && (
        <div className="flex items-center gap-3 text-[12.5px]">
          <span className="min-w-0 flex-1">{t.oldKey}</span>
          <button type="button" className="btn-ghost" onClick={() => void save("")}>{t.deleteKey}</button>
        </div>
      )}
      {(error || saveError) && <ErrorText>{saveError ?? error}</ErrorText>}
    </Card>
  );
}
