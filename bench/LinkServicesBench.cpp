// The link services against their limits, side by side in one run. Each row "X" has a partner
// "X/limit" doing only the unavoidable work; bench/run prints the ratios.

#include "BareTransfer.h"
#include "GetLinks.h"
#include "PageDecoding.h"
#include "PageReaders.h"
#include "Pages.h"
#include "support/LoopbackServer.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* Utf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

std::string SizeName(std::size_t units)
{
    return units >= 1024 * 1024 ? std::to_string(units / (1024 * 1024)) + "MiB"
                                : std::to_string(units / 1024) + "KiB";
}

const char* PlaceName(Pages::Place place)
{
    switch (place) {
    case Pages::Place::Start:
        return "start";
    case Pages::Place::Middle:
        return "middle";
    case Pages::Place::Absent:
        return "absent";
    }
    return "";
}

void RegisterScans()
{
    for (const std::size_t units : {64u * 1024, 1024u * 1024, 16u * 1024 * 1024}) {
        for (const Pages::Place place :
             {Pages::Place::Start, Pages::Place::Middle, Pages::Place::Absent}) {
            const std::string suffix = "/" + SizeName(units) + "/" + PlaceName(place);
            auto titlePage =
                std::make_shared<std::u16string>(Pages::Html(units, Pages::TitleElement, place));
            auto sharePage =
                std::make_shared<std::u16string>(Pages::Html(units, Pages::ShortUrlElement, place));

            benchmark::RegisterBenchmark(
                ("Scan/Title" + suffix).c_str(), [titlePage](benchmark::State& state) {
                    for (auto _ : state)
                        benchmark::DoNotOptimize(GetLinks::ReadTitle(*titlePage));
                });
            benchmark::RegisterBenchmark(
                ("Scan/Title" + suffix + "/limit").c_str(), [titlePage](benchmark::State& state) {
                    const std::u16string_view page = *titlePage;
                    for (auto _ : state) {
                        // Not const: Google Benchmark 1.9 deprecates DoNotOptimize of a const.
                        auto open = page.find(u"<title>");
                        if (open != std::u16string_view::npos)
                            benchmark::DoNotOptimize(page.find(u"</title>", open));
                        benchmark::DoNotOptimize(open);
                    }
                });
            benchmark::RegisterBenchmark(
                ("Scan/ShortUrl" + suffix).c_str(), [sharePage](benchmark::State& state) {
                    for (auto _ : state)
                        benchmark::DoNotOptimize(GetLinks::ReadShortUrl(*sharePage));
                });
            benchmark::RegisterBenchmark(
                ("Scan/ShortUrl" + suffix + "/limit").c_str(),
                [sharePage](benchmark::State& state) {
                    const std::u16string_view page = *sharePage;
                    for (auto _ : state) {
                        auto name = page.find(u"name=\"shorturl\"");
                        if (name != std::u16string_view::npos) {
                            benchmark::DoNotOptimize(page.find(u"value=", name));
                            benchmark::DoNotOptimize(page.find(u"\"/>", name));
                        }
                        benchmark::DoNotOptimize(name);
                    }
                });
        }
    }
}

void BareIconv(benchmark::State& state, const std::string& bytes, const char* encoding)
{
    std::u16string text(bytes.size() + 2, u'\0');
    for (auto _ : state) {
        iconv_t converter = iconv_open(Utf16Native, encoding);
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char* out = reinterpret_cast<char*>(text.data());
        std::size_t outLeft = text.size() * sizeof(char16_t);
        benchmark::DoNotOptimize(iconv(converter, &in, &inLeft, &out, &outLeft));
        iconv_close(converter);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void RegisterDecode(const std::string& name, std::shared_ptr<std::string> bytes,
                    std::string contentType)
{
    benchmark::RegisterBenchmark(name.c_str(), [bytes, contentType](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(GetLinks::DecodePage(*bytes, contentType));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
    });
}

void RegisterDecodes()
{
    struct Encoding
    {
        const char* name;
        const char* iconvName;
        const char* contentType;
    };
    const Encoding encodings[] = {
        {"UTF-8", "UTF-8", "text/html; charset=utf-8"},
        {"GB18030", "GB18030", "text/html; charset=gbk"},
    };
    for (const std::size_t units : {1024u * 1024, 16u * 1024 * 1024}) {
        const std::u16string text = Pages::Html(units, Pages::TitleElement, Pages::Place::Start);
        // The same page whose first character beyond ASCII comes only in its middle.
        std::u16string lateText = text;
        for (std::size_t i = 0; i < lateText.size() / 2; ++i) {
            if (lateText[i] >= 0x80)
                lateText[i] = u'x';
        }
        for (const Encoding& encoding : encodings) {
            auto bytes = std::make_shared<std::string>(Pages::Encode(text, encoding.iconvName));
            auto lateBytes =
                std::make_shared<std::string>(Pages::Encode(lateText, encoding.iconvName));
            const std::string prefix =
                std::string("Decode/") + encoding.name + "/" + SizeName(units);
            const char* iconvName = encoding.iconvName;

            RegisterDecode(prefix + "/declared", bytes, encoding.contentType);
            RegisterDecode(prefix + "/sniffed", bytes, "");
            RegisterDecode(prefix + "/sniffed-late", lateBytes, "");
            for (const char* row : {"/declared", "/sniffed"}) {
                benchmark::RegisterBenchmark((prefix + row + "/limit").c_str(),
                                             [bytes, iconvName](benchmark::State& state) {
                                                 BareIconv(state, *bytes, iconvName);
                                             });
            }
            benchmark::RegisterBenchmark((prefix + "/sniffed-late/limit").c_str(),
                                         [lateBytes, iconvName](benchmark::State& state) {
                                             BareIconv(state, *lateBytes, iconvName);
                                         });
        }
    }
}

// The pages of the fetch rows, served on 127.0.0.1 for the whole run.
void ServePages(LoopbackServer& server)
{
    for (const std::size_t units : {1024u, 1024u * 1024}) {
        const std::string body =
            Pages::Encode(Pages::Html(units, Pages::TitleElement, Pages::Place::Start), "UTF-8");
        server.server().Get("/" + SizeName(units),
                            [body](const httplib::Request&, httplib::Response& res) {
                                res.set_content(body, "text/html; charset=utf-8");
                            });
    }
    server.Start();
}

void RegisterFetches(const LoopbackServer& server)
{
    for (const char* size : {"1KiB", "1MiB"}) {
        const std::string url = server.Url(std::string("/") + size);
        const std::u16string address(url.begin(), url.end());
        const std::string prefix = std::string("Fetch/") + size;
        benchmark::RegisterBenchmark(prefix.c_str(), [address](benchmark::State& state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(GetLinks::FetchPage(address));
        })->UseRealTime();
        benchmark::RegisterBenchmark((prefix + "/limit").c_str(), [url](benchmark::State& state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(BareTransfer::Fetch(url));
        })->UseRealTime();
        benchmark::RegisterBenchmark((prefix + "/curl-command").c_str(), [url](benchmark::State&
                                                                                   state) {
            const std::string command = "curl -s -o /dev/null '" + url + "'";
            for (auto _ : state)
                benchmark::DoNotOptimize(std::system(command.c_str()));
        })->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const GetLinks::NetworkLibrary network;
    LoopbackServer server;
    ServePages(server);
    RegisterScans();
    RegisterDecodes();
    RegisterFetches(server);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
