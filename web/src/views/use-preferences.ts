import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { z } from "zod";

import { callChecked } from "../lib/client";
import { errorText } from "../lib/error-text";
import { Preferences } from "../lib/records";
import { useServices } from "../state/context";

export type PanelMode = "setup" | "settings";

export interface PreferencesPanel {
  preferences: Preferences | null;
  busy: boolean;
  error: string | null;
  // No answer yet and no failed load: the set-up may still be needed.
  loading: boolean;
  setNotifications(enabled: boolean): Promise<void>;
  save(preferences: Preferences, complete?: boolean): Promise<void>;
}

// The desktop preferences as one panel sees them: loaded on creation and
// on every window focus, changed one at a time.
export function usePreferencesPanel(mode: PanelMode): PreferencesPanel {
  const { client } = useServices();
  const [preferences, setPreferences] = useState<Preferences | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const autoAsked = useRef(false);
  const busyRef = useRef(false);
  // Whether the error line holds a failed load, which the next good load clears.
  const errorFromLoad = useRef(false);

  // One change at a time: a change asked for while another runs is dropped.
  const change = useCallback(async (work: () => Promise<void>, failureToast: string | ((failure: unknown) => string)) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    errorFromLoad.current = false;
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
      toast.error(typeof failureToast === "string" ? failureToast : failureToast(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  const setNotifications = useCallback(
    (enabled: boolean, base: Preferences | null = null) =>
      change(async () => {
        const decide = (notifications: boolean) =>
          setPreferences((old) => {
            const known = old ?? base;
            return known ? { ...known, notifications, notificationDecided: true } : known;
          });
        let granted: boolean;
        try {
          granted = await callChecked(client, "set_notifications", { enabled }, z.boolean());
        } catch (failure) {
          // A failed question still settles the set-up, with notifications
          // off; otherwise "Start clipping" could never be pressed.
          if (mode === "setup") decide(false);
          throw failure;
        }
        decide(granted);
        if (mode === "settings") {
          if (granted || !enabled) toast.success(enabled ? "Notifications on" : "Notifications off");
          else toast.info("Allow Mivra in Notifications settings");
        }
      }, mode === "setup" ? errorText : "Couldn't update notifications"),
    [change, client, mode],
  );

  const load = useCallback(async () => {
    try {
      const answer = await callChecked(client, "desktop_preferences", {}, Preferences);
      setPreferences(answer);
      setLoadFailed(false);
      if (errorFromLoad.current) {
        errorFromLoad.current = false;
        setError(null);
      }
      if (
        mode === "setup" &&
        !answer.setupComplete &&
        !answer.notificationDecided &&
        !autoAsked.current
      ) {
        autoAsked.current = true;
        await setNotifications(true, answer);
      }
    } catch (failure) {
      setLoadFailed(true);
      errorFromLoad.current = true;
      setError(errorText(failure));
    }
  }, [client, mode, setNotifications]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loading from the store is the outside system this syncs with
    void load();
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [load]);

  const save = useCallback(
    async (record: Preferences, complete?: boolean) => {
      if (!preferences) return;
      const setupComplete = complete ?? record.setupComplete;
      await change(async () => {
        await client.call("save_desktop_preferences", {
          background: record.background,
          launchAtLogin: record.launchAtLogin,
          setupComplete,
        });
        setPreferences({ ...record, setupComplete });
        if (mode === "settings") toast.success("Preferences updated");
      }, "Couldn't update preferences");
    },
    [change, client, mode, preferences],
  );

  return {
    preferences,
    busy,
    error,
    loading: preferences === null && !loadFailed,
    setNotifications: (enabled) => setNotifications(enabled),
    save,
  };
}
