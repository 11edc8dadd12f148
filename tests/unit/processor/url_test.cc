// Hosts as a browser reads them, and the YouTube host rule built on them.
#include <gtest/gtest.h>

#include "processor/url.h"
#include "processor/validate.h"

namespace {

struct HostCase {
  const char* input;
  const char* host;  // nullptr: the link does not parse
  const char* scheme;
};

class UrlHostTest : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHostTest, ReadsTheHostABrowserWouldContact) {
  const auto& c = GetParam();
  const auto url = processor::url::parse(c.input);
  if (!c.host) {
    EXPECT_FALSE(url.has_value()) << c.input;
    return;
  }
  ASSERT_TRUE(url.has_value()) << c.input;
  ASSERT_TRUE(url->host.has_value()) << c.input;
  EXPECT_EQ(*url->host, c.host) << c.input;
  EXPECT_EQ(url->scheme, c.scheme) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Golden, UrlHostTest,
    testing::Values(
        HostCase{"https://www.youtube.com/watch?v=abc", "www.youtube.com", "https"},
        HostCase{"HTTPS://WWW.YOUTUBE.COM/watch", "www.youtube.com", "https"},
        HostCase{"  https://youtu.be/abc \n", "youtu.be", "https"},
        HostCase{"https://you\ttube.com/", "youtube.com", "https"},
        // Backslashes are slashes in http(s) links.
        HostCase{"https:\\\\evil.com\\@www.youtube.com/", "evil.com", "https"},
        HostCase{"https://evil.com\\www.youtube.com", "evil.com", "https"},
        HostCase{"https:/\\youtube.com/x", "youtube.com", "https"},
        HostCase{"https:youtube.com/x", "youtube.com", "https"},
        // User info before the last "@" is not the host.
        HostCase{"https://www.youtube.com@evil.com/watch", "evil.com", "https"},
        HostCase{"https://user:pass@www.youtube.com/", "www.youtube.com", "https"},
        HostCase{"https://a@b@youtube.com/", "youtube.com", "https"},
        HostCase{"https://youtube.com:443/", "youtube.com", "https"},
        HostCase{"https://youtube.com:8443/", "youtube.com", "https"},
        // Percent-encoded and full-width hosts are decoded and mapped.
        HostCase{"https://%79outube.com/", "youtube.com", "https"},
        HostCase{"https://www%2Eyoutube%2Ecom/", "www.youtube.com", "https"},
        HostCase{"https://\xEF\xBD\x99\xEF\xBD\x8F\xEF\xBD\x95\xEF\xBD\x94\xEF\xBD\x95\xEF\xBD\x82"
                 "\xEF\xBD\x85\xEF\xBC\x8E\xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x8D/",
                 "youtube.com", "https"},
        HostCase{"https://b\xC3\xBC"
                 "cher.de/",
                 "xn--bcher-kva.de", "https"},
        // A trailing dot stays part of the host.
        HostCase{"https://www.youtube.com./watch", "www.youtube.com.", "https"},
        HostCase{"https://0x7f.1/", "127.0.0.1", "https"},
        HostCase{"https://[::1]:8080/", "[::1]", "https"},
        HostCase{"http://youtube.com/", "youtube.com", "http"},
        // Links that do not parse.
        HostCase{"not a url", nullptr, ""}, HostCase{"www.youtube.com/watch?v=x", nullptr, ""},
        HostCase{"https://", nullptr, ""}, HostCase{"https://user@/x", nullptr, ""},
        HostCase{"https://you tube.com/", nullptr, ""},
        HostCase{"https://youtube.com:99999/", nullptr, ""},
        HostCase{"https://youtube.com:80a/", nullptr, ""},
        HostCase{"https://%zz.com/", nullptr, ""}, HostCase{"https://exa%00mple.com/", nullptr, ""},
        HostCase{"https://1.2.3.256/", nullptr, ""}, HostCase{"https://[::1/", nullptr, ""},
        HostCase{"https://ex\xFFmple.com/", nullptr, ""}, HostCase{"", nullptr, ""}));

TEST(UrlTest, ReadsPathQueryAndFragment) {
  const auto url = processor::url::parse("https://www.youtube.com/a/../watch?v=abc#t=5");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/watch");
  EXPECT_EQ(url->query, "v=abc");
  EXPECT_EQ(url->fragment, "t=5");
  EXPECT_FALSE(url->port.has_value());

  const auto backslashed = processor::url::parse("https://youtu.be\\abc\\def");
  ASSERT_TRUE(backslashed);
  EXPECT_EQ(backslashed->path, "/abc/def");
}

TEST(UrlTest, NonSpecialSchemesHaveNoHostWithoutSlashes) {
  const auto url = processor::url::parse("mailto:someone@youtube.com");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "mailto");
  EXPECT_FALSE(url->host.has_value());
}

TEST(UrlTest, YouTubeHostRule) {
  struct Case {
    const char* host;
    bool youtube;
  };
  for (const auto& c :
       {Case{"youtube.com", true}, Case{"www.youtube.com", true}, Case{"m.youtube.com", true},
        Case{"music.youtube.com", true}, Case{"youtu.be", true}, Case{"www.youtu.be", false},
        Case{"notyoutube.com", false}, Case{"youtube.com.evil.com", false},
        Case{"www.youtube.com.", false}, Case{".youtube.com", true}, Case{"", false}}) {
    EXPECT_EQ(processor::is_youtube_host(c.host), c.youtube) << c.host;
  }
}

}  // namespace
