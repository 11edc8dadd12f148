/*
 * Checks that a Result error keeps its kind apart from its sentence. Plain strings, whether given
 * to fail or as std::unexpected, become ErrorKind::Message. A kind is set only when passed
 * explicitly and is never guessed from the words. Re-wrapping an error with fail keeps both its
 * kind and its sentence.
 */
#include "store/base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Result<int> not_found() {
  return fail("Record not found", ErrorKind::NotFound);
}

// Passes a failure on, as every layer between producer and decision does.
Status passed_on() {
  Result<int> found = not_found();
  // Handing fail the error object, rather than its text, is what keeps NotFound intact.
  if (!found) return fail(found.error());
  return {};
}

TEST(ResultError, APassedOnErrorKeepsItsKindAndSentence) {
  const Status status = passed_on();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(status.error(), "Record not found");
}

TEST(ResultError, ASentenceAloneIsAMessage) {
  const std::string text = "Database lock failed";
  const Status cases[] = {fail(text), fail("Database lock failed"),
                          std::unexpected<std::string>(text)};
  for (const Status& status : cases) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), ErrorKind::Message);
    EXPECT_EQ(status.error(), text);
  }
}

TEST(ResultError, TheKindIsNotReadFromTheWords) {
  const Status worded = fail("Record not found");
  EXPECT_EQ(worded.error().kind(), ErrorKind::Message);
  const Status unusual = fail("No such job", ErrorKind::NotFound);
  EXPECT_EQ(unusual.error().kind(), ErrorKind::NotFound);
}

}  // namespace
