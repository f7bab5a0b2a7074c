// Micro-benchmarks of the text utilities that every crawled URL, indexed word and HTTP request
// passes through: URL normalisation and resolution, UTF-8 case folding, HTTP head parsing.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "util/charsets.h"
#include "util/headerparser.h"
#include "util/uri.h"

namespace {

using namespace marloven;

// Links as a crawler meets them: mixed case, default ports, dot segments, escapes, fragments.
const std::vector<std::string> urls = {
    "http://www.example.com/",
    "HTTP://WWW.Example.COM:80/index.html",
    "http://example.com/a/b/../c/./d.html#section-2",
    "https://shop.example.org:443/catalog/item?id=123456&color=blue&size=m",
    "http://example.com/search?q=C%2B%2B+templates&lang=en&page=3",
    "http://news.example.net/2024/05/17/some-long-article-title-with-many-words.html",
    "http://example.com/~user/files/My%20Document%20(final).pdf",
    "http://example.com/path;jsessionid=0123456789ABCDEF?x=%7e&y=%41",
    "https://cdn.example.com/static/js/app.min.js?v=20240517",
    "http://example.com/wiki/Stra%C3%9Fe",
    "http://user:pass@intranet.example.local:8080/docs/./guide/../manual/index.html",
    "example.com/relative/without/scheme",
};

void normalise_urls(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& url : urls) {
            std::string key = normalise_url(url);
            benchmark::DoNotOptimize(key);
            bytes += url.size();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(normalise_urls);

void resolve_links(benchmark::State& state) {
    const uri base = uri::parse("http://www.example.com/dir/sub/page.html?x=1", "http");
    const std::vector<std::string> links = {"other.html",   "../up.html",
                                            "/root/a.html", "?q=2",
                                            "#frag",        "//cdn.example.com/x.js",
                                            "./a/b/../c",   "https://secure.example.com/"};
    for (auto _ : state) {
        for (const std::string& link : links) {
            std::string key = resolve(base, link).normalise();
            benchmark::DoNotOptimize(key);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links.size()));
}
BENCHMARK(resolve_links);

std::string repeat(const std::string& piece, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += piece;
    }
    return text;
}

// 64 KiB of text in three scripts.
const std::string english = repeat(
    "The Quick Brown Fox jumps over the Lazy Dog; THE FIVE BOXING WIZARDS JUMP QUICKLY. ", 65536);
const std::string german = repeat(
    "Gr\xC3\xBC\xC3\x9F"
    "e aus der Stra\xC3\x9F"
    "e: \xC3\x84PFEL, \xC3\x96L und "
    "\xC3\x9C"
    "BERMUT f\xC3\xBCr M\xC3\xBCller. ",
    65536);
const std::string greek = repeat(
    "\xCE\x97 \xCE\xB3\xCF\x81\xCE\xB7\xCE\xB3\xCE\xBF\xCF\x81\xCE\xB7 \xCE\x9A\xCE\xB1\xCF\x86"
    "\xCE\xB5 \xCE\x91\xCE\xBB\xCE\xB5\xCF\x80\xCE\xBF\xCF\x8D \xCE\xA0\xCE\x97\xCE\x94\xCE\x91 ",
    65536);

void fold_text(benchmark::State& state, const std::string& text) {
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fold_utf8(text, out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(fold_text, english, english);
BENCHMARK_CAPTURE(fold_text, german, german);
BENCHMARK_CAPTURE(fold_text, greek, greek);

// Single words, as the index client folds them.
void fold_words(benchmark::State& state) {
    const std::vector<std::string> words = {"Search",
                                            "ENGINE",
                                            "Stra\xC3\x9F"
                                            "e",
                                            "caf\xC3\xA9",
                                            "\xCE\x9A\xCE\xB1\xCF\x86\xCE\xAD",
                                            "x"};
    std::string out;
    for (auto _ : state) {
        for (const std::string& w : words) {
            benchmark::DoNotOptimize(fold_utf8(w, out));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}
BENCHMARK(fold_words);

void parse_heads(benchmark::State& state) {
    const std::string head =
        "POST /soap HTTP/1.1\r\n"
        "Host: search.example.com:8080\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-US,en;q=0.5\r\n"
        "Accept-Encoding: gzip, deflate\r\n"
        "Content-Type: text/xml; charset=utf-8\r\n"
        "Content-Length: 1234\r\n"
        "SOAPAction: \"http://example.com/QueryIndex\"\r\n"
        "Authorization: Basic YWRtaW46c2VjcmV0\r\n"
        "Cookie: session=0123456789abcdef\r\n"
        "Connection: keep-alive\r\n"
        "\r\n";
    for (auto _ : state) {
        headerparser p(head);
        benchmark::DoNotOptimize(p.header_lower("content-length"));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK(parse_heads);

}  // namespace
