// Where the program finds the maker's directory: the address in use, editable.
import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import { useTexts } from "../../i18n/texts";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { Card } from "../Group";

export function DirectoryCard() {
  const t = useTexts().transfer;
  const directory = useServiceAccountStore((s) => s.directory);
  const [value, setValue] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    void useServiceAccountStore.getState().loadDirectory();
  }, []);
  useEffect(() => {
    if (directory) setValue(directory.baseUrl);
  }, [directory]);

  const save = async () => {
    setSaving(true);
    try {
      await useServiceAccountStore.getState().setDirectoryUrl(value.trim());
    } catch {
      // A refused address is not shown; the field keeps what was typed.
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card>
      <h5 className="mb-2 text-[14px] font-semibold">{t.directory.title}</h5>
      <div className="flex gap-2">
        <input
          className="input min-w-0 flex-1"
          aria-label={t.directory.title}
          placeholder={t.directory.placeholder}
          value={value}
          onChange={(e) => setValue(e.target.value)}
        />
        <button type="button" className="btn-primary" disabled={saving} onClick={() => void save()}>
          {saving && <Loader2 size={14} className="animate-spin" aria-hidden />}
          {t.common.save}
        </button>
      </div>
    </Card>
  );
}
