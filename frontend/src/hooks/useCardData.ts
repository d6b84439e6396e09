// Each organisation and device card keeps its own copy of its data: read
// when the card is shown and again after its own actions. A failed read
// gives the card's fallback (it hides or shows its empty state).
import { useCallback, useEffect, useRef, useState } from "react";
import { useApi } from "../apiContext";
import type { Api } from "../api";

export function useCardData<T>(read: (api: Api) => Promise<T>, fallback: T) {
  const api = useApi();
  const [data, setData] = useState<T | undefined>(undefined);
  const mounted = useRef(true);
  const readRef = useRef(read);
  readRef.current = read;
  const fallbackRef = useRef(fallback);

  const reload = useCallback(async () => {
    let next: T;
    try {
      next = await readRef.current(api);
    } catch {
      next = fallbackRef.current;
    }
    if (mounted.current) setData(next);
  }, [api]);

  useEffect(() => {
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  return { data, setData, reload, api };
}

/** The local date of an RFC 3339 time, in the user's locale. */
export function localDate(rfc3339: string): string {
  const d = new Date(rfc3339);
  return Number.isNaN(d.getTime()) ? rfc3339 : d.toLocaleDateString();
}
