// Tests of the HTTP head grammar and the header lookups.
// SPDX-License-Identifier: MIT
#include "util/headerparser.h"

#include <gtest/gtest.h>

#include <string>

namespace marloven {
namespace {

struct line_case {
    std::string head;
    bool ok;
    std::string method, target, version;
    int status = -1;
};

class request_line_test : public testing::TestWithParam<line_case> {};

TEST_P(request_line_test, recognises_complete_request_and_status_lines_only) {
    const line_case& c = GetParam();
    const headerparser p(c.head);
    EXPECT_EQ(p.ok(), c.ok);
    EXPECT_EQ(p.method(), c.method);
    EXPECT_EQ(p.target(), c.target);
    EXPECT_EQ(p.version(), c.version);
    EXPECT_EQ(p.status(), c.status);
    EXPECT_EQ(p.head(), c.head);
}

INSTANTIATE_TEST_SUITE_P(
    cases, request_line_test,
    testing::Values(
        line_case{"get /x http/1.0\r\n", true, "GET", "/x", "1.0"},
        line_case{"GET /x\r\n", false, "", "", ""},              // no version
        line_case{"GET /x HTTP/1.1", true, "GET", "/x", "1.1"},  // the end of text ends it too
        line_case{"DeLeTe \t/a?b=%20c \vHTTP/1.1 \r\n\r\n", true, "DELETE", "/a?b=%20c", "1.1"},
        line_case{"PUT /p HTTP/2\n", true, "PUT", "/p", "2"},
        line_case{"HEAD / HTTP/1.1\r\n", true, "HEAD", "/", "1.1"},
        line_case{"POST /soap HTTP/1.1\r\n", true, "POST", "/soap", "1.1"},
        line_case{"OPTIONS / HTTP/1.1\r\n", false, "", "", ""},
        line_case{"GETX / HTTP/1.1\r\n", false, "", "", ""},
        line_case{"GET / HTTP/\r\n", false, "", "", ""},  // empty version
        line_case{"GET / FTP/1.1\r\n", false, "", "", ""},
        line_case{"GET / HTTP/1.1 extra\r\n", false, "", "", ""},
        line_case{"GET  HTTP/1.1\r\n", false, "", "", ""},  // the protocol is no target
        // CR and LF do not end a target: only white space does.
        line_case{"GET /a\r\nb HTTP/1.0\r\n", true, "GET", "/a\r\nb", "1.0"},
        line_case{std::string("GET / HTTP/1.1\r\n\0Host: x\r\n", 25), true, "GET", "/", "1.1"},
        line_case{std::string("GET /\0 HTTP/1.1\r\n", 17), false, "", "", ""},
        line_case{"HTTP/1.1 404 Not Found\r\n", true, "", "", "1.1", 404},
        line_case{"HTTP/1.0 200\r\n", true, "", "", "1.0", 200},
        line_case{"HTTP/1.0 99999999999\r\n", true, "", "", "1.0", 2147483647},
        line_case{"HTTP/1.1 OK\r\n", false, "", "", ""}, line_case{"", false, "", "", ""}));

TEST(headerparser_test, folded_headers_join_with_one_space) {
    const headerparser p("GET / HTTP/1.1\r\nX-A: one\r\n \t two\r\nX-B: b\r\n");
    EXPECT_EQ(p.header_verbatim("x-a"), "one two");
    EXPECT_EQ(p.header_verbatim("X-B"), "b");
}

TEST(headerparser_test, repeated_headers_run_together) {
    const headerparser p("GET / HTTP/1.1\r\nCookie: a=1\r\ncookie: b=2\r\n\r\n");
    EXPECT_EQ(p.header_verbatim("COOKIE"), "a=1b=2");
    EXPECT_EQ(p.headers().size(), 1u);
    EXPECT_EQ(p.headers().begin()->first, "cookie");
}

TEST(headerparser_test, lookups_lower_the_value_or_keep_it) {
    const headerparser p(
        "POST /soap HTTP/1.1\r\nContent-Type: Text/XML; Charset=UTF-8\r\n"
        "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nX_Odd-9:  \r\n");
    EXPECT_EQ(p.header_lower("content-type"), "text/xml; charset=utf-8");
    EXPECT_EQ(p.header_verbatim("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(p.header_lower("x_odd-9"), "");  // present, empty
    EXPECT_EQ(p.header_lower("content-length"), std::nullopt);
    EXPECT_EQ(p.header_verbatim("authorizatio"), std::nullopt);
}

TEST(headerparser_test, a_line_that_fits_no_rule_ends_the_scan_and_keeps_the_rest) {
    const headerparser p("GET /a HTTP/1.1\r\nHost: h\r\nBad Header: x\r\nLater: y\r\n");
    EXPECT_TRUE(p.ok());
    EXPECT_EQ(p.header_verbatim("host"), "h");
    EXPECT_EQ(p.header_verbatim("later"), std::nullopt);

    const headerparser q("GET /a HTTP/1.1\r\nHost : h\r\n");
    EXPECT_TRUE(q.ok());
    EXPECT_TRUE(q.headers().empty());
}

TEST(headerparser_test, a_second_request_line_replaces_the_first) {
    const headerparser p("GET /a HTTP/1.0\r\nHost: h\r\npost /b HTTP/1.1\r\nX: y\r\n");
    EXPECT_TRUE(p.ok());
    EXPECT_EQ(p.method(), "POST");
    EXPECT_EQ(p.target(), "/b");
    EXPECT_EQ(p.version(), "1.1");
    EXPECT_EQ(p.header_verbatim("host"), "h");
    EXPECT_EQ(p.header_verbatim("x"), "y");

    // An incomplete later request line ends the scan and changes nothing.
    const headerparser q("GET /a HTTP/1.0\r\nGET /b\r\nX: y\r\n");
    EXPECT_TRUE(q.ok());
    EXPECT_EQ(q.target(), "/a");
    EXPECT_TRUE(q.headers().empty());
}

TEST(headerparser_test, headers_without_a_request_line_leave_the_ok_flag_clear) {
    const headerparser p("Host: h\r\n");
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.header_verbatim("host"), "h");
}

TEST(headerparser_test, parsing_again_forgets_the_previous_head) {
    headerparser p("GET /a HTTP/1.0\r\nHost: h\r\n");
    p.parse("garbage");
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.method(), "");
    EXPECT_TRUE(p.headers().empty());
    EXPECT_EQ(p.head(), "garbage");
}

TEST(headerparser_test, a_continuation_before_any_header_is_dropped) {
    const headerparser p("GET / HTTP/1.1\r\n  stray\r\nA: b\r\n");
    EXPECT_TRUE(p.ok());
    EXPECT_EQ(p.headers().size(), 1u);
    EXPECT_EQ(p.header_verbatim("a"), "b");
}

}  // namespace
}  // namespace marloven
