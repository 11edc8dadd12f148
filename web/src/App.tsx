import { useState } from "react";

import { MainFrame } from "./app/MainFrame";
import { httpClient } from "./lib/client";
import { InterfaceProvider, type InterfaceServices } from "./state/context";
import { InterfaceState } from "./state/interface-state";
import { createSounds } from "./state/sounds";
import { LiveLog } from "./views/LiveLog";

export function wantsLiveLog(query: string): boolean {
  return query.includes("logs=1");
}

function makeServices(): InterfaceServices {
  const client = httpClient();
  const sounds = createSounds();
  return { client, sounds, state: new InterfaceState({ client, sounds }) };
}

export function App() {
  const [services] = useState(makeServices);
  return (
    <InterfaceProvider services={services}>
      {wantsLiveLog(window.location.search) ? <LiveLog /> : <MainFrame />}
    </InterfaceProvider>
  );
}
