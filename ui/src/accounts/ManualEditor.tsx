// Hand-entered server settings. Unencrypted stays choosable for IMAP and SMTP because the
// protocol allows it, but the field says the password would travel in clear and that such
// a server is refused; POP3 is never offered without encryption.
import { useTexts } from "../i18n/texts";
import { portForSecurity, switchProtocol, type Protocol, type Security, type ServerConfig } from "./servers";

interface Props {
  server: ServerConfig;
  onChange: (change: Partial<ServerConfig>) => void;
  /** The last failure text, shown on the field of the side the back end refused as unencrypted. */
  refusal?: string | null;
  /** That side, as the back end named it; its words never decide. */
  refusedSide?: "imap" | "smtp" | null;
}

const portOf = (text: string) => {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n >= 0 ? n : 0;
};

export function ManualEditor({ server, onChange, refusal = null, refusedSide = null }: Props) {
  const t = useTexts().setup;
  const a = t.advanced;
  const protocol: Protocol = server.protocol ?? "imap";
  const incoming = protocol === "pop3" ? "POP3" : "IMAP";
  return (
    <fieldset data-editor="manual" className="flex flex-col gap-2 rounded-lg border border-[color:var(--border-subtle)] p-3">
      <label className="label" htmlFor="srv-protocol">
        {a.incoming}
      </label>
      <select
        id="srv-protocol"
        className="input"
        value={protocol}
        onChange={(e) => onChange(switchProtocol(server, e.target.value as Protocol))}
      >
        <option value="imap">{a.imapRecommended}</option>
        <option value="pop3">{a.pop3}</option>
      </select>
      <Side
        id="in"
        hostLabel={a.host(incoming)}
        portLabel={a.portOf(incoming)}
        securityLabel={a.securityOf(incoming)}
        host={server.imapHost}
        port={server.imapPort}
        security={server.imapSecurity}
        allowNone={protocol !== "pop3"}
        refusal={refusedSide === "imap" ? refusal : null}
        onHost={(imapHost) => onChange({ imapHost })}
        onPort={(imapPort) => onChange({ imapPort })}
        onSecurity={(imapSecurity) =>
          onChange({ imapSecurity, imapPort: portForSecurity(protocol, server.imapPort, server.imapSecurity, imapSecurity) })
        }
      />
      <p className="label mt-1">{a.outgoing}</p>
      <Side
        id="out"
        hostLabel={a.host("SMTP")}
        portLabel={a.portOf("SMTP")}
        securityLabel={a.securityOf("SMTP")}
        host={server.smtpHost}
        port={server.smtpPort}
        security={server.smtpSecurity}
        allowNone
        refusal={refusedSide === "smtp" ? refusal : null}
        onHost={(smtpHost) => onChange({ smtpHost })}
        onPort={(smtpPort) => onChange({ smtpPort })}
        onSecurity={(smtpSecurity) =>
          onChange({ smtpSecurity, smtpPort: portForSecurity("smtp", server.smtpPort, server.smtpSecurity, smtpSecurity) })
        }
      />
      <label className="mt-1 flex items-start gap-2 text-[13px]">
        <input
          type="checkbox"
          checked={Boolean(server.allowInvalidCerts)}
          onChange={(e) => onChange({ allowInvalidCerts: e.target.checked })}
        />
        <span>
          {a.acceptInvalid}
          <span className="block text-[12px] text-[color:var(--text-tertiary)]">{a.acceptInvalidHint}</span>
        </span>
      </label>
    </fieldset>
  );
}

interface SideProps {
  id: string;
  hostLabel: string;
  portLabel: string;
  securityLabel: string;
  host: string;
  port: number;
  security: Security;
  allowNone: boolean;
  refusal: string | null;
  onHost: (v: string) => void;
  onPort: (v: number) => void;
  onSecurity: (v: Security) => void;
}

function Side(p: SideProps) {
  const a = useTexts().setup.advanced;
  const sec = useTexts().setup.security;
  return (
    <div className="grid grid-cols-[1fr_90px] gap-2">
      <label className="flex flex-col gap-1 text-[12.5px]">
        {p.hostLabel}
        <input className="input" value={p.host} onChange={(e) => p.onHost(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-[12.5px]">
        {a.port}
        <input
          className="input"
          inputMode="numeric"
          aria-label={p.portLabel}
          value={p.port === 0 ? "" : String(p.port)}
          onChange={(e) => p.onPort(portOf(e.target.value))}
        />
      </label>
      <div className="col-span-2 flex flex-col gap-1 text-[12.5px]" data-security={p.id}>
        <label className="flex flex-col gap-1">
          {p.securityLabel}
          <select className="input" value={p.security} aria-describedby={`sec-note-${p.id}`} onChange={(e) => p.onSecurity(e.target.value as Security)}>
            <option value="ssl">{sec.ssl}</option>
            <option value="starttls">{sec.starttls}</option>
            {p.allowNone && <option value="none">{a.none}</option>}
          </select>
        </label>
        <div id={`sec-note-${p.id}`}>
          {p.security === "none" && (
            <span role="note" className="block text-[12px] text-amber-700 dark:text-amber-300">
              {a.noneWarning}
            </span>
          )}
          {p.refusal && (
            <span role="alert" dir="auto" className="block text-[12px] text-rose-700 dark:text-rose-300">
              {p.refusal}
            </span>
          )}
        </div>
      </div>
    </div>
  );
}
