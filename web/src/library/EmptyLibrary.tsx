import { FolderOpen, FolderPlus, Plus, SearchX, Sparkles } from "lucide-react";

import { Button } from "../components/Button";
import { RESTORE_ACCESS_HINT } from "../lib/desktop-text";

const EMPTY_STATES = {
  search: { heading: "No matching clips.", line: "Try another title.", Icon: SearchX },
  folder: {
    heading: "This folder is empty.",
    line: "Create a folder to organize your cuts, or start a new cut.",
    Icon: FolderOpen,
  },
  home: { heading: "Your next moment starts here.", line: "Bring your favorite moments together.", Icon: Sparkles },
};

// Shown before the library's folder is known (its access may need restoring).
export function OpeningLibrary() {
  return (
    <div className="flex flex-col items-center gap-2 py-24 text-center">
      <p className="text-sm font-medium">Opening your library…</p>
      <p className="max-w-md text-sm text-muted-foreground">{RESTORE_ACCESS_HINT}</p>
    </div>
  );
}

// Nothing to show: no match for the search, an empty folder, or an empty
// library; the last two offer to start something.
export function EmptyLibrary({
  search,
  current,
  onNewFolder,
  onNewCut,
}: {
  search: string;
  current: string;
  onNewFolder(): void;
  onNewCut(): void;
}) {
  const { heading, line, Icon } = EMPTY_STATES[search !== "" ? "search" : current !== "" ? "folder" : "home"];
  return (
    <div className="flex flex-col items-center gap-2 py-24 text-center">
      <Icon className="size-8 text-muted-foreground" aria-hidden />
      <p className="text-base font-medium">{heading}</p>
      <p className="text-sm text-muted-foreground">{line}</p>
      {search === "" ? (
        <div className="mt-3 flex gap-2">
          <Button onClick={onNewFolder}>
            <FolderPlus aria-hidden />
            Create folder
          </Button>
          <Button variant="primary" onClick={onNewCut}>
            <Plus aria-hidden />
            New cut
          </Button>
        </div>
      ) : null}
    </div>
  );
}
