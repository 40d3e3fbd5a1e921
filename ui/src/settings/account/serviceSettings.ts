// The maker's service as the account and application tabs show it: its settings
// and status, asked together.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../ipc/api";

export interface ApiSettings {
  baseUrl: string;
  defaultBaseUrl: string;
  hasKey: boolean;
}

export interface UsageCounter {
  used: number;
  limit: number;
  unlimited: boolean;
  resetAt: number;
}

export interface ApiStatus {
  reachable: boolean;
  version: string | null;
  hasKey: boolean;
  error: string | null;
  usage: { images: UsageCounter; linkResolves: UsageCounter } | null;
}

export function useServiceSettings() {
  const [settings, setSettings] = useState<ApiSettings | null>(null);
  const [status, setStatus] = useState<ApiStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setSettings((await api.getApiSettings()) as ApiSettings);
      setStatus((await api.apiStatus()) as ApiStatus);
    } catch (e) {
      setError(typeof e === "string" ? e : String(e));
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  return { settings, status, error, loading, load };
}
