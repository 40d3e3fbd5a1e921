import { Component, type ReactNode } from "react";
import { reportError } from "../crash/reporter";
import { textsFor } from "../i18n/texts";
import { useLanguageStore } from "../i18n/store";

interface Props {
  label?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

/** Replaces a region that failed to render; the rest of the window keeps working. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown) {
    console.error(`Erreur d'affichage (${this.props.label ?? "interface"})`, error);
    reportError(error);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return <BoundaryFallback label={this.props.label} error={this.state.error} retry={() => this.setState({ error: null })} />;
  }
}

function BoundaryFallback({ label, error, retry }: { label?: string; error: Error; retry: () => void }) {
  const locale = useLanguageStore((s) => s.locale);
  const t = textsFor(locale).layout;
  return (
    <div role="alert" className="flex flex-col items-center justify-center gap-2 p-6 text-center">
      <p className="text-[13px] font-semibold text-[color:var(--text-primary)]">
        {label ? t.boundary.failed(label) : t.boundary.failedGeneric}
      </p>
      <p className="max-w-md break-words text-[12px] text-[color:var(--text-tertiary)]">{error.message}</p>
      <button type="button" className="btn-soft" onClick={retry}>
        {t.retry}
      </button>
    </div>
  );
}
