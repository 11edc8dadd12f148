import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";

import type { Client } from "../lib/client";
import type { InterfaceData, InterfaceState } from "./interface-state";
import type { Sounds } from "./sounds";

export interface InterfaceServices {
  client: Client;
  sounds: Sounds;
  state: InterfaceState;
}

const ServicesContext = createContext<InterfaceServices | null>(null);

export function InterfaceProvider({
  services,
  children,
}: {
  services: InterfaceServices;
  children: ReactNode;
}) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

// The client, the sounds and the interface state with its operations.
export function useServices(): InterfaceServices {
  const services = useContext(ServicesContext);
  if (!services) throw new Error("useServices outside InterfaceProvider");
  return services;
}

// The current interface data; re-renders on every change.
export function useInterfaceData(): InterfaceData {
  const { state } = useServices();
  return useSyncExternalStore(state.subscribe, state.get);
}
