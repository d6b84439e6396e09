// The organisation and device cards call the backend directly (they keep
// their own data, outside the store); tests hand them a fake api here.
import { createContext, useContext, type ReactNode } from "react";
import { api as defaultApi, type Api } from "./api";

const ApiContext = createContext<Api>(defaultApi);

export function ApiProvider({ api, children }: { api: Api; children: ReactNode }) {
  return <ApiContext.Provider value={api}>{children}</ApiContext.Provider>;
}

export function useApi(): Api {
  return useContext(ApiContext);
}
