// Tests of the HTTP head grammar and the header lookups.
// SPDX-License-Identifier: MIT
#include "util/headerparser.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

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
    EXPECT_EQ(std::tuple(p.ok(), p.method(), p.target(), p.version(), p.status(), p.head()),
              std::tie(c.ok, c.method, c.target, c.version, c.status, c.head));
}

INSTANTIATE_TEST_SUITE_P(
    cases, request_line_test,
    testing::Values(
        line_case{"get /x http/1.0\r\n", true, "GET", "/x", "1.0"},
        line_case{"GET /x\r\n", false, "", "", ""},              // no version
        line_case{"GET /x HTTP/1.1", true, "GET", "/x", "1.1"},  // the end of text ends it too
        line_case{"DeLeTe \t/a?b=%20c \vHTTP/1.1 \r\n\r\n", true, "DELETE", "/a?b=%20c", "1.1"},
        line_case{"PUT /p HTTP/2\n", true, "PUT", "/p", "2"},
        line_case{"GETX / HTTP/1.1\r\n", false, "", "", ""},
        line_case{"GET / FTP/1.1\r\n", false, "", "", ""},
        line_case{"GET / HTTP/1.1 extra\r\n", false, "", "", ""},
        line_case{"GET  HTTP/1.1\r\n", false, "", "", ""},  // the protocol is no target
        // CR and LF do not end a target: only white space does.
        line_case{"GET /a\r\nb HTTP/1.0\r\n", true, "GET", "/a\r\nb", "1.0"},
        line_case{std::string("GET /\0 HTTP/1.1\r\n", 17), false, "", "", ""},
        line_case{"HTTP/1.1 404 Not Found\r\n", true, "", "", "1.1", 404},
        line_case{"HTTP/1.0 99999999999\r\n", true, "", "", "1.0", 2147483647},
        line_case{"HTTP/1.1 OK\r\n", false, "", "", ""}));

// A head and the headers the parser kept, "name=value;" each by lower-case name.
struct head_case {
    const char* fault;
    std::string head;
    bool ok;
    std::string target;
    std::string headers;
};

class header_lines_test : public testing::TestWithParam<head_case> {};

TEST_P(header_lines_test, keeps_exactly_these_headers) {
    const head_case& c = GetParam();
    const headerparser p(c.head);
    EXPECT_EQ(p.ok(), c.ok);
    EXPECT_EQ(p.target(), c.target);
    std::string got;
    for (const auto& header : p.headers()) {
        got +=
            header.first + "=" + std::string(p.header_verbatim(header.first).value_or("?")) + ";";
    }
    EXPECT_EQ(got, c.headers);
}

INSTANTIATE_TEST_SUITE_P(
    cases, header_lines_test,
    testing::Values(head_case{"folded_lines_join_with_one_space",
                              "GET / HTTP/1.1\r\nX-A: one\r\n \t two\r\nX-B: b\r\n", true, "/",
                              "x-a=one two;x-b=b;"},
                    head_case{"repeated_headers_run_together",
                              "GET / HTTP/1.1\r\nCookie: a=1\r\ncookie: b=2\r\n\r\n", true, "/",
                              "cookie=a=1b=2;"},
                    head_case{"a_line_that_fits_no_rule_ends_the_scan",
                              "GET /a HTTP/1.1\r\nHost: h\r\nBad Header: x\r\nLater: y\r\n", true,
                              "/a", "host=h;"},
                    head_case{"a_second_request_line_replaces_the_first",
                              "GET /a HTTP/1.0\r\nHost: h\r\npost /b HTTP/1.1\r\nX: y\r\n", true,
                              "/b", "host=h;x=y;"},
                    head_case{"headers_without_a_request_line_leave_ok_clear", "Host: h\r\n", false,
                              "", "host=h;"},
                    head_case{"a_continuation_before_any_header_is_dropped",
                              "GET / HTTP/1.1\r\n  stray\r\nA: b\r\n", true, "/", "a=b;"}),
    [](const testing::TestParamInfo<head_case>& c) { return c.param.fault; });

TEST(headerparser_test, lookups_lower_the_value_or_keep_it) {
    const headerparser p(
        "POST /soap HTTP/1.1\r\nContent-Type: Text/XML; Charset=UTF-8\r\n"
        "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nX_Odd-9:  \r\n");
    EXPECT_EQ(p.header_lower("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(p.header_verbatim("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(p.header_lower("x_odd-9"), "");  // present, empty
    EXPECT_EQ(p.header_lower("content-length"), std::nullopt);
    EXPECT_EQ(p.header_verbatim("authorizatio"), std::nullopt);
}

TEST(headerparser_test, parsing_again_forgets_the_previous_head) {
    headerparser p("GET /a HTTP/1.0\r\nHost: h\r\n");
    p.parse("garbage");
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.method(), "");
    EXPECT_TRUE(p.headers().empty());
    EXPECT_EQ(p.head(), "garbage");
}

}  // namespace
}  // namespace marloven
