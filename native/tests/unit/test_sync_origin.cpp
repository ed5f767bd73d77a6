// A server's hrefs resolved as RFC 3986 says, and each compared by origin
// (scheme, host and port) with the account's: the credentials' boundary.

#include <string>

#include <gtest/gtest.h>

#include "core/sync/http.hpp"

namespace crm::testing {
namespace {

struct Resolution {
    const char* reference;
    const char* url;
    bool same_origin;
};

TEST(SyncOrigin, EachReferenceResolvesAgainstTheBookAndIsComparedByOrigin) {
    const std::string book = "https://dav.example.com/ann/book/";
    const Resolution cases[] = {
        {"card.vcf", "https://dav.example.com/ann/book/card.vcf", true},
        {"/x/card.vcf", "https://dav.example.com/x/card.vcf", true},
        {"../other/../c.vcf", "https://dav.example.com/ann/c.vcf", true},
        {"https://DAV.example.com:443/ann/book/a.vcf", "https://DAV.example.com:443/ann/book/a.vcf", true},
        {"//other.example/ann/book/a.vcf", "https://other.example/ann/book/a.vcf", false},
        {"//dav.example.com:8443/a.vcf", "https://dav.example.com:8443/a.vcf", false},
        {"http://dav.example.com/ann/book/a.vcf", "http://dav.example.com/ann/book/a.vcf", false},
        {"https://dav.example.com.other.example/a.vcf", "https://dav.example.com.other.example/a.vcf", false},
    };
    for (const Resolution& c : cases) {
        SCOPED_TRACE(c.reference);
        const std::string url = sync::resolve(book, c.reference);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(sync::origin_of(url) == sync::origin_of(book), c.same_origin) << sync::origin_of(url);
    }
    // No address, or one that is none, resolves to nothing (never to itself).
    EXPECT_EQ(sync::resolve(book, ""), "");
    EXPECT_EQ(sync::origin_of("not a url"), "");
}

} // namespace
} // namespace crm::testing
