import { useEffect, useState } from "react";

// The time for a view that draws from it, advanced every `ms` only while
// `running`, so an idle window runs no timer. When the clock starts, that
// drawing already reads the time afresh: nothing is measured from the instant
// it stopped.
export function useClock(running: boolean, ms: number): number {
  const [clock, setClock] = useState(() => ({ running, now: Date.now() }));
  let { now } = clock;
  if (clock.running !== running) {
    // eslint-disable-next-line react-hooks/purity -- read once per start or stop, then kept as state
    now = Date.now();
    setClock({ running, now });
  }
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setClock({ running: true, now: Date.now() }), ms);
    return () => clearInterval(timer);
  }, [running, ms]);
  return now;
}
