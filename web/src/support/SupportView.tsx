import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import { useServices } from "../state/context";
import { Composer } from "./Composer";
import { Greeting, MessageList } from "./Conversation";
import { supportApi } from "./support-api";
import { SUPPORT_VIEW_START, SupportState } from "./support-state";

const noState = () => () => {};
const initial = () => SUPPORT_VIEW_START;

// One support state per showing of the view (and per effect run, which a
// strict development render repeats), with what it holds now.
function useSupportState() {
  const { client } = useServices();
  const [support, setSupport] = useState<SupportState | null>(null);
  useEffect(() => {
    const created = new SupportState(supportApi(client));
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the effect owns the state's life (open, close)
    setSupport(created);
    created.open();
    return () => created.close();
  }, [client]);
  const state = useSyncExternalStore(support?.subscribe ?? noState, support?.getState ?? initial);
  return { support, state };
}

// The conversation with support: greeting or bubbles, and the composer.
// Its state lives only while the view is shown.
export function SupportView() {
  const { support, state } = useSupportState();
  const boxRef = useRef<HTMLTextAreaElement>(null);

  if (!support || !state.loaded) {
    return (
      <div className="flex h-full items-center justify-center">
        <Loader2
          role="status"
          aria-label="Loading support"
          className="size-6 animate-spin text-muted-foreground motion-reduce:animate-none"
        />
      </div>
    );
  }

  const { avatarUrl, messages } = state.thread;
  return (
    <div className="mx-auto flex h-full w-full max-w-[42rem] flex-col px-7 pb-5">
      {messages.length > 0 ? (
        <MessageList messages={messages} avatarUrl={avatarUrl} />
      ) : (
        <Greeting avatarUrl={avatarUrl} onWrite={() => boxRef.current?.focus()} />
      )}
      <Composer support={support} text={state.text} screenshot={state.screenshot} boxRef={boxRef} />
      {state.error !== null ? (
        <p role="alert" className="mt-2 text-[0.8125rem] break-words text-destructive">
          {state.error}
        </p>
      ) : null}
    </div>
  );
}
