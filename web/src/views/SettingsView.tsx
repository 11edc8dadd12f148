import { Folder } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { useFrame } from "../app/frame";
import { Button } from "../components/Button";
import { Select, type SelectOption } from "../components/Select";
import { Tooltip } from "../components/Tooltip";
import { errorText } from "../lib/error-text";
import { useInterfaceData, useServices } from "../state/context";
import { shownError } from "../state/interface-state";
import { reportCaught } from "../state/reports";
import { CleanLibraryDialog } from "./CleanLibraryDialog";
import { PreferencesControls } from "./PreferencesControls";
import { usePreferencesPanel } from "./use-preferences";

const QUALITY_HEIGHTS = [2160, 1440, 1080, 720, 480, 360] as const;
const AUTO = "auto";

const QUALITY_OPTIONS: SelectOption[] = [
  { value: AUTO, label: "Auto" },
  ...QUALITY_HEIGHTS.map((height) => ({ value: String(height), label: `${height}p` })),
];

function Section({ heading, children }: { heading: string; children: ReactNode }) {
  return (
    <section>
      <h2 className="text-[0.8125rem] font-medium">{heading}</h2>
      <div className="mt-3 rounded-lg bg-secondary px-4">{children}</div>
    </section>
  );
}

function Row({ title, detail, children }: { title: ReactNode; detail: ReactNode; children: ReactNode }) {
  return (
    <div className="flex min-h-16 items-center justify-between gap-4 py-3">
      <div className="min-w-0">
        <div className="text-[0.8125rem] font-medium">{title}</div>
        <div className="text-[0.6875rem] text-muted-foreground">{detail}</div>
      </div>
      {children}
    </div>
  );
}

// Settings: the output folder, YouTube's quality and browser session, the
// desktop preferences, and cleaning the library.
export function SettingsView() {
  const data = useInterfaceData();
  const frame = useFrame();
  const panel = usePreferencesPanel("settings");
  // Each "Clean…" opens a fresh dialog (no earlier failure shown).
  const [cleanOpenings, setCleanOpenings] = useState(0);
  const { setCleanOpen } = frame;

  // The clean dialog belongs to this view; it closes when the view goes.
  useEffect(() => () => setCleanOpen(false), [setCleanOpen]);

  const error = shownError(data);

  return (
    <div className="min-h-0 flex-1 overflow-y-auto" data-view="settings">
      <div className="mx-auto flex max-w-[42rem] flex-col gap-8 px-7 py-8">
        <Section heading="Files">
          <OutputFolderRow folder={data.library.outputFolder} />
        </Section>

        <Section heading="YouTube">
          <YouTubeRows />
        </Section>

        <Section heading="Startup & Notifications">
          <PreferencesControls panel={panel} setup={false} />
        </Section>

        <Section heading="Storage">
          <Row title="Clean library" detail="Remove cut history and generated files.">
            <Button
              size="small"
              onClick={() => {
                setCleanOpenings((count) => count + 1);
                setCleanOpen(true);
              }}
            >
              Clean…
            </Button>
          </Row>
        </Section>

        {error ? (
          <p className="-mt-5 text-[0.8125rem] whitespace-pre-wrap text-destructive">{error}</p>
        ) : null}
      </div>

      <CleanLibraryDialog
        key={cleanOpenings}
        open={frame.cleanOpen && frame.turn === "clean"}
        onClose={() => setCleanOpen(false)}
      />
    </div>
  );
}

function OutputFolderRow({ folder }: { folder: string }) {
  const { state } = useServices();
  return (
    <div className="flex min-h-16 items-center gap-3 py-3">
      <div className="flex size-8 shrink-0 items-center justify-center rounded-sm bg-card">
        <Folder className="size-4" aria-hidden />
      </div>
      <div className="min-w-0 flex-1">
        <div className="text-[0.8125rem] font-medium">Output folder</div>
        {folder ? (
          <Tooltip label={folder}>
            <div className="truncate text-[0.6875rem] text-muted-foreground" tabIndex={-1}>
              {folder}
            </div>
          </Tooltip>
        ) : (
          <div className="truncate text-[0.6875rem] text-muted-foreground">Loading folder…</div>
        )}
      </div>
      <Button size="small" onClick={() => void state.chooseOutputFolder()}>
        Choose
      </Button>
    </div>
  );
}

// Video quality and the browser whose session YouTube may need.
function YouTubeRows() {
  const { state, client } = useServices();
  const { activePreset, browsers, cookieBrowser } = useInterfaceData();
  const height = activePreset.qualityHeight;
  const browserOptions: SelectOption[] = [
    { value: "", label: "None" },
    ...browsers.map((browser) => ({ value: browser.id, label: browser.label })),
  ];

  const chooseQuality = (value: string) => {
    const qualityHeight = value === AUTO ? null : Number(value);
    state.setActivePreset({ ...activePreset, qualityHeight }).catch((failure: unknown) => {
      toast.error("Couldn't change video quality", { description: errorText(failure) });
      reportCaught(client, failure);
    });
  };

  return (
    <>
      <Row title="Video quality" detail="Auto always uses the best available quality.">
        <Select
          label="Video quality"
          value={height === null ? AUTO : String(height)}
          options={QUALITY_OPTIONS}
          onChange={chooseQuality}
        />
      </Row>
      <div className="h-px bg-border" />
      <Row
        title={
          <>
            Browser session <span className="font-normal text-muted-foreground">· Optional</span>
          </>
        }
        detail="Use a signed-in browser only if YouTube asks you to sign in."
      >
        <Select
          label="Browser session"
          value={cookieBrowser}
          options={browserOptions}
          onChange={(id) => void state.setCookieBrowser(id)}
        />
      </Row>
    </>
  );
}
