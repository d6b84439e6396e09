// Components reach the store through this context so tests can render them
// against a store of their own (createAppStore with a fake api); the page
// itself uses the one default store.
import { createContext, useContext, type ReactNode } from "react";
import { useAppStore as defaultStore, type AppStore } from "./store";

type StoreHook = typeof defaultStore;

const StoreContext = createContext<StoreHook>(defaultStore);

export function AppStoreProvider({ store, children }: { store: StoreHook; children: ReactNode }) {
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

/** Selects from the page's store (or the one a test provided). */
export function useAppStore<T>(selector: (s: AppStore) => T): T {
  return useContext(StoreContext)(selector);
}
