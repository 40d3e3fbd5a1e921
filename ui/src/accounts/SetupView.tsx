// The first start: the brand panel beside the wizard, full page.
import { useTexts } from "../i18n/texts";
import { AppIcon } from "../app/AppIcon";
import { useNarrow } from "../lib/narrow";
import { SetupWizard } from "./SetupWizard";

export function SetupView() {
  const t = useTexts().setup.brand;
  const narrow = useNarrow();
  return (
    <main data-view="setup" className="flex h-full min-h-screen w-full bg-canvas narrow:flex-col">
      <aside className="flex flex-col justify-between gap-6 bg-velta-700 p-8 text-white narrow:p-5 lg:w-[40%]">
        <div className="flex flex-col gap-4">
          <div className="flex items-center gap-3">
            <AppIcon size={narrow ? 32 : 44} />
            <span className="text-[20px] font-extrabold">Corvane</span>
          </div>
          <p className="text-[22px] font-bold leading-tight narrow:text-[17px]">
            {t.taglineLine1}
            <br />
            {t.taglineLine2}
          </p>
          {!narrow && (
            <ul className="flex flex-col gap-2 text-[14px] opacity-90">
              <li>{t.promises.images}</li>
              <li>{t.promises.pixels}</li>
              <li>{t.promises.passwords}</li>
            </ul>
          )}
        </div>
        {!narrow && <p className="text-[12px] opacity-75">{t.footer}</p>}
      </aside>
      <div className="flex flex-1 items-start justify-center overflow-y-auto p-8 narrow:p-5">
        {/* Centred by its margins, not by the row: a wizard taller than the window (the
            server editor open) then starts at the top instead of above the scrollable area. */}
        <div className="w-full max-w-[420px] lg:my-auto">
          <SetupWizard adding={false} />
        </div>
      </div>
    </main>
  );
}
