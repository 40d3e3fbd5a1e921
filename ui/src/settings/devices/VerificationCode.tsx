// The comparison code both screens show, large enough to compare at a glance.
import { useTexts } from "../../i18n/texts";

export function VerificationCode({ code }: { code: string }) {
  const t = useTexts().devices;
  return (
    <div
      role="img"
      aria-label={t.verificationCodeLabel(code)}
      data-verification-code
      className="my-2 text-center font-mono text-[26px] font-bold tracking-[0.2em]"
    >
      {code}
    </div>
  );
}
