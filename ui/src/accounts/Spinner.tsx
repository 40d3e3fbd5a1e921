import { Loader2 } from "lucide-react";

export function Spinner() {
  return <Loader2 size={14} className="animate-spin" aria-hidden />;
}
