import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { errorText } from "../lib/error-text";
import { useServices } from "../state/context";

export const LOG_INTERVAL_MS = 1000;

// The diagnostic page: the processing log, renewed every second.
export function LiveLog() {
  const { client } = useServices();
  const [text, setText] = useState("");
  const box = useRef<HTMLPreElement>(null);

  useEffect(() => {
    let live = true;
    const read = () => {
      client.call("read_logs", {}).then(
        (answer) => live && setText(typeof answer === "string" ? answer : JSON.stringify(answer)),
        (failure: unknown) => live && setText(errorText(failure)),
      );
    };
    read();
    const timer = setInterval(read, LOG_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [client]);

  // Follow the end of the log unless the reader is selecting in it.
  useLayoutEffect(() => {
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [text]);

  return (
    <div className="flex h-full flex-col bg-background p-5">
      <h1 className="text-sm font-medium">Live processing logs</h1>
      <pre
        ref={box}
        role="log"
        aria-label="Live processing logs"
        className="mt-3 min-h-0 flex-1 overflow-auto rounded-md bg-secondary p-4 font-mono text-xs whitespace-pre-wrap break-words select-text"
      >
        {text || "Waiting for a download…"}
      </pre>
    </div>
  );
}
