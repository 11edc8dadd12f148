// The decisions on a failure read its kind: each table holds sentences that
// would mislead a decision made on the words.
#include <gtest/gtest.h>

#include <cerrno>

#include "processor/callbacks.h"
#include "processor/error.h"
#include "processor/youtube/acquire.h"
#include "processor/youtube/command.h"

namespace processor {
namespace {

// One decision row: a failure built by a ProcessError constructor, and what network_fault() and
// youtube::worth_another_attempt() must answer for it.
struct DecisionCase {
  const char* name;
  ProcessError error;
  bool network_fault;
  bool another_attempt;
};

// Every row that is a network fault is also worth another attempt, but not the reverse. The middle
// block (EIO, ECONNABORTED, ENETRESET, ENONET, links_refused, incomplete) is retried without
// counting as a network fault. The last block gets neither answer, whatever its sentence says.
const DecisionCase DECISIONS[] = {
    {"network, unusual words", ProcessError::network("The far end went quiet"), true, true},
    {"network, media range", ProcessError::network("Media range request failed"), true, true},
    {"timed-out connection", ProcessError::io(ETIMEDOUT), true, true},
    {"reset connection", ProcessError::io(ECONNRESET), true, true},
    {"refused connection", ProcessError::io(ECONNREFUSED), true, true},
    {"unreachable network", ProcessError::io(ENETUNREACH), true, true},
    {"network down", ProcessError::io(ENETDOWN), true, true},
    // A transfer that broke off is tried once more in the attempt, not by the job.
    {"read broke off", ProcessError::io(EIO), false, true},
    {"aborted connection", ProcessError::io(ECONNABORTED), false, true},
    {"dropped on reset", ProcessError::io(ENETRESET), false, true},
    {"off the network", ProcessError::io(ENONET), false, true},
    {"links refused", ProcessError::links_refused("Media range HTTP 403"), false, true},
    {"ended short", ProcessError::incomplete("Incomplete media range"), false, true},
    // Network words in a sentence of another kind decide nothing.
    {"tool says timeout", ProcessError::failed("Read timed out; connection reset"), false, false},
    {"sentence says 503", ProcessError::message("HTTP error 503"), false, false},
    {"tool names the range", ProcessError::failed("Media range request failed"), false, false},
    {"tool says incomplete", ProcessError::failed("Incomplete media range"), false, false},
    {"full disk", ProcessError::io(ENOSPC), false, false},
    {"named full disk", ProcessError::out_of_space("/home/ana/Clips timeout"), false, false},
    {"permission", ProcessError::io(EACCES), false, false},
    {"cancelled", ProcessError::cancelled(), false, false},
    {"no output", ProcessError::missing_output(), false, false},
};

// SCOPED_TRACE adds the row name to any failing expectation below, so a failure inside the loop
// names its row.
TEST(ErrorKinds, NetworkFaultAndAnotherAttemptReadTheKind) {
  for (const DecisionCase& c : DECISIONS) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.network_fault(), c.network_fault);
    EXPECT_EQ(youtube::worth_another_attempt(c.error), c.another_attempt);
  }
}

// Each of these three constructors takes a sentence, and display() gives it back with no prefix or
// wording of its own.
TEST(ErrorKinds, NewKindsShowTheirSentenceUnchanged) {
  EXPECT_EQ(ProcessError::network("Media range HTTP 503").display(), "Media range HTTP 503");
  EXPECT_EQ(ProcessError::links_refused("Media range HTTP 302").display(), "Media range HTTP 302");
  EXPECT_EQ(ProcessError::incomplete("Incomplete media range").display(), "Incomplete media range");
}

// download_failure turns yt-dlp's stderr text into a sentence and an ErrorKind in one call. Only
// the rate-limit, read-timeout and 503 texts come out as Network. The 403, signature, sign-in and
// unmatched texts come out as Failed.
TEST(ErrorKinds, YtDlpWordsBecomeSentenceAndKindTogether) {
  struct Case {
    const char* stderr_text;
    const char* sentence;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"HTTP Error 429: Too Many Requests", "YouTube rate limited the download (HTTP error 429)",
       ErrorKind::Network},
      {"ERROR: Read timed out", "YouTube connection interrupted", ErrorKind::Network},
      {"HTTP Error 503: Service Unavailable", "YouTube connection interrupted", ErrorKind::Network},
      {"HTTP Error 403: Forbidden", "YouTube media rejected (HTTP 403)", ErrorKind::Failed},
      {"NSIG extraction failed", "YouTube signature challenge failed", ErrorKind::Failed},
      {"Sign in to confirm your age", "Sign in required for this video", ErrorKind::Failed},
      {"something else", "YouTube download failed", ErrorKind::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    const ProcessError failure = youtube::download_failure(c.stderr_text);
    EXPECT_EQ(failure.display(), c.sentence);
    // The sentence must equal download_error's for the same text, so the string-only path and the
    // ProcessError path cannot word one failure two ways.
    EXPECT_EQ(failure.display(), youtube::download_error(c.stderr_text));
    EXPECT_EQ(failure.kind(), c.kind);
  }
}

// The label is the fixed prefix FAST-PATH-UNAVAILABLE: followed by the sentence, and
// fast_path_unavailable_reason strips that prefix back off.
TEST(ErrorKinds, FastPathUnavailableLabelCarriesTheSentence) {
  const std::string label = fast_path_unavailable_label("Media range HTTP 403");
  EXPECT_EQ(label, "FAST-PATH-UNAVAILABLE:Media range HTTP 403");
  EXPECT_EQ(fast_path_unavailable_reason(label), "Media range HTTP 403");
  // An empty sentence still gives a present reason, so a bare label stays distinguishable from
  // text that is not a label at all.
  EXPECT_EQ(fast_path_unavailable_reason(fast_path_unavailable_label("")), "");
  // Without that exact prefix there is no reason, including for an empty method and for prose that
  // merely mentions the fast path.
  for (const char* method : {"RANGE-SIDX-EXACT", "", "Fast path unavailable: x"}) {
    EXPECT_FALSE(fast_path_unavailable_reason(method)) << method;
  }
}

}  // namespace
}  // namespace processor
