// Finding interface files: path rules, page fallback, damaged streams.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "web_assets/web_assets.h"

namespace {

// A table made here, so damaged streams and odd keys can be tried.
class Table {
 public:
  void add(std::string path, const std::string& bytes) {
    // The buffer is the encoder's worst-case size plus slack. Quality 5 is used, `size` goes in as
    // the capacity and comes back as the length written, and the bool result is not checked.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    add_stream(std::move(path), std::move(out));
  }
  // Stores the bytes as the stream without compressing, so tests can place data that does not
  // decode.
  void add_stream(std::string path, std::string stream) {
    paths_.push_back(std::move(path));
    streams_.push_back(std::move(stream));
  }
  std::vector<web_assets::StoredFile> files() const {
    // Each StoredFile is built from a pointer into streams_ and its size, and the list is sorted
    // by path.
    std::vector<web_assets::StoredFile> files;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      files.push_back(
          {paths_[i],
           {reinterpret_cast<const unsigned char*>(streams_[i].data()), streams_[i].size()}});
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
  }

 private:
  std::vector<std::string> paths_, streams_;
};

std::string answered_key(const std::vector<web_assets::StoredFile>& files, std::string_view path) {
  auto file = web_assets::get(files, path);
  // Joins the answered path and its bytes with a space, or gives "(nothing)" when no file answers.
  return file ? file->path + " " + file->bytes : "(nothing)";
}

TEST(WebAssetLookup, CandidatesInOrder) {
  Table table;
  table.add("/index.html", "page");
  table.add("/about.html", "about");
  table.add("/guide/index.html", "guide");
  table.add("/assets/app.js", "script");
  table.add("/caf\xc3\xa9.png", "coffee");
  table.add("/a b.txt", "spaced");
  const auto files = table.files();
  struct Case {
    std::string request;
    std::string answer;
  };
  // Along with the exact path, the cases show what else answers: the path without one trailing
  // slash, the path with a leading slash added, the path plus ".html", and the path plus
  // "/index.html". Percent escapes are decoded first. Anything else gets the page.
  const std::vector<Case> cases = {
      {"/", "/index.html page"},
      {"", "/index.html page"},
      {"/index.html", "/index.html page"},
      {"/index.html?logs=1", "/index.html page"},
      {"/assets/app.js", "/assets/app.js script"},
      {"/assets/app.js/", "/assets/app.js script"},  // one trailing slash goes
      {"assets/app.js", "/assets/app.js script"},
      {"/about", "/about.html about"},
      {"/guide", "/guide/index.html guide"},
      {"/guide/", "/guide/index.html guide"},
      {"/assets", "/index.html page"},
      {"/assets/missing.js", "/index.html page"},
      {"/%61ssets/app%2Ejs", "/assets/app.js script"},
      {"/caf%C3%A9.png", "/caf\xc3\xa9.png coffee"},
      {"/a%20b.txt", "/a b.txt spaced"},
      {"/a%2xb.txt", "/index.html page"},  // not an escape: kept as it is
      {"//index.html", "/index.html page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answered_key(files, c.request), c.answer) << c.request;
  }
}

TEST(WebAssetLookup, DamagedStreamsCountAsMissing) {
  Table table;
  table.add("/index.html", "page");
  table.add_stream("/broken.js", "not brotli at all");
  table.add("/guide.html", "guide");
  // "/guide" holds bytes that cannot be decoded. It is passed over, and the request goes on to
  // "/guide.html".
  table.add_stream("/guide", "\xff\xff\xff");
  std::string truncated;
  {
    Table whole;
    whole.add("/x", std::string(5000, 'x') + "tail");
    // The half is copied inside the block, while `whole` still owns the stream the view points
    // into.
    const auto stream = whole.files()[0].brotli;
    truncated.assign(reinterpret_cast<const char*>(stream.data()), stream.size() / 2);
  }
  // The first half of a valid stream ends before its data does, and the lookup treats it like a
  // broken one.
  table.add_stream("/half.css", truncated);
  const auto files = table.files();
  EXPECT_EQ(answered_key(files, "/broken.js"), "/index.html page");
  EXPECT_EQ(answered_key(files, "/guide"), "/guide.html guide");
  EXPECT_EQ(answered_key(files, "/half.css"), "/index.html page");
}

TEST(WebAssetLookup, NothingWhenThePageItselfIsUnreadable) {
  Table table;
  table.add_stream("/index.html", "damaged");
  table.add("/app.js", "script");
  const auto files = table.files();
  // With the page itself unreadable, the fallback has nothing to give. A readable file still
  // answers by its own path, and an empty table answers nothing.
  EXPECT_FALSE(web_assets::get(files, "/elsewhere"));
  EXPECT_TRUE(web_assets::get(files, "/app.js"));
  EXPECT_FALSE(web_assets::get(std::vector<web_assets::StoredFile>{}, "/"));
}

TEST(WebAssetLookup, ContentTypes) {
  struct Case {
    std::string path, bytes, type;
  };
  const std::vector<Case> cases = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/index-x.js", "export {}", "text/javascript"},
      {"/assets/index-x.css", ":root{}", "text/css"},
      {"/favicon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {"/a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/f.woff2", "wOF2....", "font/woff2"},
      {"/photo", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/named.png", "not really a picture", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_assets::content_type(c.path, c.bytes), c.type) << c.path;
  }
}

}  // namespace
