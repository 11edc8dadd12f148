import { ExternalLink, Folder } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";

import { DialogFrame } from "../components/Dialog";
import { FOCUS_RING } from "../components/Button";
import { cx } from "../lib/cx";
import { errorText } from "../lib/error-text";
import { sizeText } from "../lib/size-text";
import { createdText } from "./created";
import type { ArtifactDetails, LibraryOperations } from "./library-operations";
import { qualityMark } from "./quality";

export interface DetailsTarget {
  jobId: number;
  path: string;
  quality: number | null;
  // A new request each time "See details" is chosen.
  request: number;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[90px_1fr] items-baseline gap-3 py-1.5 text-sm">
      <dt className="text-muted-foreground">{label}</dt>
      <dd className="min-w-0 break-words">{children}</dd>
    </div>
  );
}

const LINK = cx("inline-flex max-w-full items-center gap-1.5 text-left text-primary hover:underline", FOCUS_RING);

export function DetailsDialog({
  target,
  operations,
  onClose,
}: {
  target: DetailsTarget | null;
  operations: LibraryOperations;
  onClose: () => void;
}) {
  // What the fetch for one target found; a new target shows nothing until its own answer comes.
  const [found, setFound] = useState<{ target: DetailsTarget; answer?: ArtifactDetails; failure?: string } | null>(null);
  const current = found?.target === target ? found : null;
  const answer = current?.answer ?? null;
  const failure = current?.failure ?? null;
  const sourceUrl = answer?.sourceUrl ?? null;

  useEffect(() => {
    if (!target) return;
    let live = true;
    operations.details(target.jobId, target.path).then(
      (answer) => live && setFound({ target, answer }),
      (failure: unknown) => live && setFound({ target, failure: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [operations, target]);

  const mark = target?.quality != null ? qualityMark(target.quality) : null;
  return (
    <DialogFrame open={target !== null} onOpenChange={(open) => (open ? undefined : onClose())} title="Clip details">
      {answer ? (
        <dl className="mt-3">
          <Row label="Name">{answer.name}</Row>
          <Row label="Size">{sizeText(answer.fileSize)}</Row>
          <Row label="Resolution">
            {answer.resolution}
            {target?.quality != null ? (
              <>
                {" ("}
                {target.quality}p{mark ? <sup className="ml-0.5 text-[0.625rem] font-semibold">{mark}</sup> : null}
                {")"}
              </>
            ) : null}
          </Row>
          <Row label="Created">{answer.createdAt === "" ? "Unknown" : createdText(answer.createdAt)}</Row>
          <Row label="Location">
            <button type="button" className={LINK} onClick={() => void operations.reveal(answer.path)}>
              <Folder className="size-4 shrink-0" aria-hidden />
              <span className="break-all">{answer.path}</span>
            </button>
          </Row>
          {sourceUrl ? (
            <Row label="Source">
              <button
                type="button"
                className={LINK}
                onClick={() => void operations.openSource(sourceUrl)}
              >
                Open YouTube
                <ExternalLink className="size-4 shrink-0" aria-hidden />
              </button>
            </Row>
          ) : null}
        </dl>
      ) : failure ? (
        <p role="alert" className="mt-3 text-sm text-destructive">
          {failure}
        </p>
      ) : (
        <p className="mt-3 text-sm text-muted-foreground">Loading…</p>
      )}
    </DialogFrame>
  );
}
