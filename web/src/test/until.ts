import { act } from "react";

// One turn of the event loop: every settled promise's follow-up and every
// zero-delay timer queued before it runs.
export const nextTurn = () => new Promise<void>((done) => setTimeout(done, 0));

// The bound on turns is a guard against a condition that never comes, not a
// settle count: a passing wait returns at the first turn its check passes.
const MAX_TURNS = 500;

// Waits until `check` passes (returns without throwing), one turn of the
// event loop at a time; fails with the check's own error if it never does.
export async function until<T>(check: () => T, turn: () => Promise<void> = nextTurn): Promise<T> {
  let failure: unknown;
  for (let turns = 0; turns < MAX_TURNS; turns++) {
    try {
      return check();
    } catch (error) {
      failure = error;
    }
    await turn();
  }
  throw failure;
}

// The same for a rendered tree: each turn runs inside act, so React draws
// what the turn changed before the next check.
export function untilDrawn<T>(check: () => T): Promise<T> {
  return until(check, () => act(nextTurn));
}
