// The short-link service's reading of a request: any query decodes to no more bytes than it has,
// a value the window encodes comes back as it was, and a link the policy takes is printable
// ASCII within the length limit, on an allowed host, without credentials, and taken again as it
// is.

#include "FuzzInput.h"
#include "LinkPolicy.h"
#include "QueryString.h"
#include "ShareClient.h"

#include <curl/curl.h>

#include <memory>

namespace {

constexpr std::size_t LongestLink = 512;

bool HasCredentials(const std::string& link)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, link.c_str(), 0) != CURLUE_OK)
        return true;
    bool found = false;
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
        char* value = nullptr;
        found = found || curl_url_get(url.get(), part, &value, 0) == CURLUE_OK;
        curl_free(value);
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::string query = input.Rest();
    const std::vector<std::string> values = Share::FormValues(query, "url");
    std::size_t decoded = 0;
    for (const std::string& value : values)
        decoded += value.size();
    FUZZ_CHECK(decoded <= query.size());

    static const Share::LinkPolicy policy({"taobao.com"}, {"s.vantrel.example"}, LongestLink);
    for (const std::string& value : values) {
        const auto again = Share::FormValues("c=share&url=" + FormEncode(value) + "&x=1", "url");
        FUZZ_CHECK(again.size() == 1 && again.front() == value);

        const Share::LinkVerdict verdict = policy.Check(value);
        FUZZ_CHECK(verdict.refusal.has_value() == verdict.link.empty());
        if (verdict.refusal)
            continue;
        const std::string& link = verdict.link;
        FUZZ_CHECK(link.size() <= LongestLink);
        for (const char c : link)
            FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 &&
                       static_cast<unsigned char>(c) < 0x7F);
        FUZZ_CHECK(link.starts_with("http://") || link.starts_with("https://"));
        FUZZ_CHECK(!HasCredentials(link));
        const std::string host = Share::HostOfAddress(link);
        FUZZ_CHECK(host == "taobao.com" || host.ends_with(".taobao.com"));
        const Share::LinkVerdict retaken = policy.Check(link);
        FUZZ_CHECK(!retaken.refusal && retaken.link == link);
    }
    return 0;
}
