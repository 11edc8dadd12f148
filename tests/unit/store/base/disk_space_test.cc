#include <cerrno>

#include <gtest/gtest.h>

#include "store/base/disk_space.h"
#include "store/base/files.h"

namespace {

TEST(DiskSpace, ErrorNumbersOfAFullDiskOrQuota) {
  struct Case {
    int errnum;
    bool full;
  };
  const Case cases[] = {
      {ENOSPC, true},
      {EDQUOT, true},
      // A file-size limit or a read-only folder is not a lack of space.
      {EFBIG, false},
      {EROFS, false},
      {EIO, false},
      {EACCES, false},
      {0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(disk_space::is_out_of_space(c.errnum), c.full) << c.errnum;
}

TEST(DiskSpace, ToolWordsOfAFullDiskOrQuota) {
  struct Case {
    const char* text;
    bool full;
  };
  const Case cases[] = {
      // ffmpeg at the end of a cut, and in the middle of one.
      {"Error closing file /o/Clips/.mivra-full-local/v-1000.mp4: No space left on device", true},
      {"av_interleaved_write_frame(): No space left on device\n"
       "Error writing trailer of /o/x.mp4: No space left on device",
       true},
      {"[out#0/mp4 @ 0x5581] Error muxing a packet\nConversion failed!\n"
       "Error writing trailer of /o/x.mp3: Disk quota exceeded",
       true},
      // A Python tool, and the system's own text with its number.
      {"ERROR: unable to write data: [Errno 28] No space left on device", true},
      {"OSError: [Errno 122] Disk quota exceeded: '/o/x.part'", true},
      {"NO SPACE LEFT ON DEVICE", true},
      {"No space left on device (os error 28)", true},
      {"Disk quota exceeded (os error 122)", true},
      // Other failures, some close in wording.
      {"File too large (os error 27)", false},
      {"Read-only file system (os error 30)", false},
      {"Error closing file /o/x.mp4: Input/output error", false},
      {"No space left", false},
      {"Disk quota", false},
      {"The source ends before the requested cut", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(disk_space::says_out_of_space(c.text), c.full) << c.text;
}

TEST(DiskSpace, SystemTextsOfTheFullErrorsAreRecognised) {
  // Our own writes report errno through files::error_text; both readings agree.
  for (int errnum : {ENOSPC, EDQUOT}) {
    EXPECT_TRUE(disk_space::says_out_of_space(files::error_text(errnum))) << errnum;
  }
}

TEST(DiskSpace, SentenceNamesTheFolderAsGiven) {
  struct Case {
    std::filesystem::path folder;
    const char* sentence;
  };
  const Case cases[] = {
      {"/home/ana/Videos/Clips",
       "Not enough disk space in /home/ana/Videos/Clips. Free some "
       "space, then retry."},
      {"/media/usb/My clips/",
       "Not enough disk space in /media/usb/My clips/. Free some space, "
       "then retry."},
      {"/home/ana/caf\xC3\xA9",
       "Not enough disk space in /home/ana/caf\xC3\xA9. Free some space, "
       "then retry."},
      {"/home/ana/bad\xFF",
       "Not enough disk space in /home/ana/bad\xEF\xBF\xBD. Free some space, "
       "then retry."},
  };
  for (const Case& c : cases) EXPECT_EQ(disk_space::not_enough_space(c.folder), c.sentence);
}

}  // namespace
