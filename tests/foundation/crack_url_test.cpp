#include "foundation/crack_url.h"

#include <gtest/gtest.h>

TEST(CrackUrl, SplitsHostPortAndPath) {
    struct Case {
        const char* url;
        int scheme;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"example.com", kUrlSchemeHttp, "example.com", 80, "/"},
        {"  www.example.org/a/b?x=1  ", kUrlSchemeHttp, "www.example.org", 80, "/a/b?x=1"},
        {"example.com:8080/p", kUrlSchemeHttp, "example.com", 8080, "/p"},
        {"HTTPS://Example.com/a#frag", kUrlSchemeHttps, "Example.com", 443, "/a"},
        {"https://example.com:8443/a?q=1#f", kUrlSchemeHttps, "example.com", 8443, "/a?q=1"},
        {"http://user:pw@10.0.0.1:81/x", kUrlSchemeHttp, "10.0.0.1", 81, "/x"},
        {"http://[::1]:8080/", kUrlSchemeHttp, "::1", 8080, "/"},
        {"http://h/a/../b/./c", kUrlSchemeHttp, "h", 80, "/b/c"},
        {"http://h/a b", kUrlSchemeHttp, "h", 80, "/a%20b"},
        {"ftp://files.example/pub", kUrlSchemeFtp, "files.example", 21, "/pub"},
        {"gopher://g.example/", kUrlSchemeGopher, "g.example", 70, "/"},
        {"news://n.example/g", kUrlSchemeNews, "n.example", 0, "/g"},
        {"wss2://w.example:9/", kUrlSchemeUnknown, "w.example", 9, "/"},
    };
    for (const auto& c : cases) {
        std::string path, host;
        int scheme = -1, port = -1;
        ASSERT_TRUE(CrackUrl(path, c.url, scheme, host, port)) << c.url;
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(CrackUrl, RejectsWhatCannotBeSplit) {
    const char* bad[] = {"", "http://", "http://h:99999/", "http://exa mple.com/", "http://[::1/"};
    for (const char* url : bad) {
        std::string path = "untouched", host = "untouched";
        int scheme = 0, port = 0;
        EXPECT_FALSE(CrackUrl(path, url, scheme, host, port)) << url;
        EXPECT_EQ(scheme, kUrlSchemeUnknown) << url;
    }
    std::string path, host;
    int scheme = 0, port = 0;
    EXPECT_FALSE(CrackUrl(path, nullptr, scheme, host, port));
    EXPECT_EQ(scheme, kUrlSchemeUnknown);
}

TEST(CrackUrl, RawFormNeedsItsSchemeAndGivesEveryPart) {
    UrlParts parts;
    int scheme = 0, port = 0;
    EXPECT_FALSE(CrackUrlRaw("example.com/x", parts, scheme, port));
    EXPECT_EQ(scheme, kUrlSchemeUnknown);
    ASSERT_TRUE(CrackUrlRaw("https://me:secret@host.example/p?q", parts, scheme, port));
    EXPECT_EQ(parts.scheme, "https");
    EXPECT_EQ(parts.user, "me");
    EXPECT_EQ(parts.password, "secret");
    EXPECT_EQ(parts.host, "host.example");
    EXPECT_EQ(parts.path, "/p?q");
    EXPECT_EQ(parts.port, 443);
    EXPECT_EQ(port, 443);
    EXPECT_EQ(scheme, kUrlSchemeHttps);
    ASSERT_TRUE(CrackUrlRaw("file:///tmp/x", parts, scheme, port));
    EXPECT_EQ(scheme, kUrlSchemeFile);
    EXPECT_EQ(parts.path, "/tmp/x");
}
