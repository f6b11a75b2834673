#include "GetLinks.h"

#include "Proxies.h"
#include "Unicode.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <memory>
#include <new>
#include <optional>

namespace GetLinks {

namespace {

constexpr char UserAgent[] = "Internet Explorer 8.0";
constexpr long ReceiveBufferSize = 65536;
constexpr std::size_t MaxBodySize = 32 * 1024 * 1024;
constexpr long MaxRedirects = 10;
constexpr long ConnectTimeoutSeconds = 15;
constexpr std::chrono::seconds StallTimeout{20};
constexpr std::chrono::seconds FetchTimeout{60};

// Upper-cases one code unit on its own, so positions in upper-cased text are positions in the
// text. Case follows the locale the process runs under, as the person reading the page expects.
char16_t UpperCase(char16_t unit)
{
    if (Unicode::IsSurrogate(unit))
        return unit;
    const auto mapped = static_cast<char32_t>(std::towupper(static_cast<std::wint_t>(unit)));
    return mapped <= 0xFFFF && !Unicode::IsSurrogate(mapped) ? static_cast<char16_t>(mapped) : unit;
}

struct Transfer
{
    std::string body;
    curl_off_t received = 0;
    std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
};

// Called by libcurl with each piece of the body. A short count stops the transfer, which is how
// the size cap ends a page that is too large; what fits is kept.
std::size_t StoreBody(char* data, std::size_t size, std::size_t count, void* transfer)
{
    std::string& body = static_cast<Transfer*>(transfer)->body;
    const std::size_t length = size * count;
    const std::size_t taken = std::min(length, MaxBodySize - body.size());
    try {
        body.append(data, taken);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return taken;
}

// Called by libcurl about once a second; gives up on a transfer that has gone quiet.
int AbandonStalled(void* state, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(state);
    const auto now = std::chrono::steady_clock::now();
    if (received != transfer.received) {
        transfer.received = received;
        transfer.lastArrival = now;
        return 0;
    }
    return now - transfer.lastArrival > StallTimeout ? 1 : 0;
}

struct Response
{
    std::string body;
    std::string contentType;
};

// Fetches a page at an address already read by RequestAddress, following redirects and
// reading each address again as it comes. Every address goes through the proxies the
// desktop's settings give for it, tried in their order until one answers.
std::optional<Response> Fetch(std::string url)
{
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> noAcceptEncoding(
        curl_slist_append(nullptr, "Accept-Encoding:"), &curl_slist_free_all);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> request(curl_easy_init(),
                                                                &curl_easy_cleanup);
    if (!noAcceptEncoding || !request)
        return std::nullopt;
    CURL* const handle = request.get();
    Transfer transfer;

    bool configured = true;
    auto set = [&](CURLoption option, auto value) {
        configured = configured && curl_easy_setopt(handle, option, value) == CURLE_OK;
    };
    set(CURLOPT_USERAGENT, UserAgent);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOPROXY, "");    // the desktop's settings already said which hosts go direct
    set(CURLOPT_COOKIEFILE, ""); // cookies live in memory for this one call, across redirects
    // Decode a compressed body a server sends unasked, but ask for none: the request stays a
    // plain GET. The size cap then applies to the decoded page.
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_HTTPHEADER, noAcceptEncoding.get());
    set(CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    set(CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &AbandonStalled);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FAILONERROR, 1L); // an error page's body is not worth reading
    set(CURLOPT_WRITEFUNCTION, &StoreBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    if (!configured)
        return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + FetchTimeout;
    for (int redirects = 0;; ++redirects) {
        long status = 0;
        for (const std::string& proxy : ProxiesFor(url)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            transfer = Transfer();
            set(CURLOPT_URL, url.c_str());
            set(CURLOPT_PROXY, proxy.c_str()); // empty: direct
            set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
            if (!configured)
                return std::nullopt;
            // A transfer that fails part-way (time-out, reset, size cap) keeps what arrived;
            // only the final status decides whether the page counts.
            curl_easy_perform(handle);
            if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
                status = 0;
            if (status != 0)
                break; // this way answered; a way that did not, the next one may
        }
        const char* location = nullptr;
        if (status >= 300 && status <= 399 &&
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            if (redirects == MaxRedirects)
                return std::nullopt;
            url = RequestAddress(location);
            if (url.empty())
                return std::nullopt;
            continue;
        }
        if (status < 200 || status > 299)
            return std::nullopt;
        Response response{std::move(transfer.body), {}};
        const char* contentType = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
            contentType)
            response.contentType = contentType;
        return response;
    }
}

} // namespace

std::size_t TextPos(std::u16string_view needle, std::u16string_view text)
{
    if (needle.empty() || needle.size() > text.size())
        return 0;
    // One pass left to right: std::find runs over the page to each candidate first unit (it is
    // unrolled, so it keeps pace with memory), and only candidates are compared in full.
    const char16_t* const begin = text.data();
    const char16_t* const end = begin + (text.size() - needle.size() + 1);
    for (const char16_t* at = begin;; ++at) {
        at = std::find(at, end, needle.front());
        if (at == end)
            return 0;
        if (std::equal(needle.begin() + 1, needle.end(), at + 1))
            return static_cast<std::size_t>(at - begin) + 1;
    }
}

std::u16string TextCopy(std::u16string_view text, std::ptrdiff_t start, std::ptrdiff_t count)
{
    if (count < 0)
        return {};
    const auto first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(start, 1) - 1);
    if (first >= text.size())
        return {};
    return std::u16string(text.substr(first, static_cast<std::size_t>(count)));
}

std::u16string RemoveFirstNoCase(std::u16string_view text, std::u16string_view pattern)
{
    std::u16string result(text);
    if (text.empty() || pattern.empty() || pattern.size() > text.size())
        return result;
    // Patterns are a few characters; compare in place rather than upper-case copies of the text.
    std::u16string upperPattern(pattern);
    for (char16_t& unit : upperPattern)
        unit = UpperCase(unit);
    for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
        std::size_t matched = 0;
        while (matched < pattern.size() && UpperCase(text[at + matched]) == upperPattern[matched])
            ++matched;
        if (matched == pattern.size()) {
            result.erase(at, pattern.size());
            break;
        }
    }
    return result;
}

std::u16string EncodeQueryValue(std::u16string_view value, bool spaceAsPlus)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::u16string encoded;
    encoded.reserve(value.size() * 3);
    auto escape = [&](unsigned char byte) {
        encoded += u'%';
        encoded += static_cast<char16_t>(Hex[byte >> 4]);
        encoded += static_cast<char16_t>(Hex[byte & 0xF]);
    };
    for (std::size_t i = 0; i < value.size();) {
        const char32_t codePoint = Unicode::NextCodePoint(value, i);
        const bool unreserved = (codePoint >= U'A' && codePoint <= U'Z') ||
                                (codePoint >= U'a' && codePoint <= U'z') ||
                                (codePoint >= U'0' && codePoint <= U'9') || codePoint == U'-' ||
                                codePoint == U'.' || codePoint == U'_';
        if (unreserved) {
            encoded += static_cast<char16_t>(codePoint);
        } else if (codePoint == U' ') {
            encoded += spaceAsPlus ? u"+" : u"%20";
        } else {
            std::string bytes;
            Unicode::AppendUtf8(bytes, codePoint);
            for (const char byte : bytes)
                escape(static_cast<unsigned char>(byte));
        }
    }
    return encoded;
}

std::u16string FetchPage(std::u16string_view address)
{
    try {
        std::string url = RequestAddress(Unicode::ToUtf8(address));
        if (url.empty())
            return {};
        const auto response = Fetch(std::move(url));
        return response ? DecodePage(response->body, response->contentType) : std::u16string();
    } catch (const std::exception&) {
        return {};
    }
}

std::u16string TitleFromPage(std::u16string_view page)
{
    const std::size_t open = TextPos(u"<title>", page);
    if (open == 0)
        return {};
    const std::u16string_view tail = page.substr(open - 1);
    const auto close = static_cast<std::ptrdiff_t>(TextPos(u"</title>", tail));
    std::u16string piece = TextCopy(tail, 1, close - 1);
    piece = RemoveFirstNoCase(piece, u"<title>");
    piece = RemoveFirstNoCase(piece, u"首页-");
    return DecodeCharacterReferences(piece, false);
}

std::u16string ShortUrlFromPage(std::u16string_view page)
{
    const std::size_t name = TextPos(u"name=\"shorturl\"", page);
    if (name == 0)
        return {};
    const std::u16string_view tail = page.substr(name - 1);
    const auto value = static_cast<std::ptrdiff_t>(TextPos(u"value=", tail));
    const auto end = static_cast<std::ptrdiff_t>(TextPos(u"\"/>", tail));
    std::u16string piece = TextCopy(tail, value, end - value);
    piece = RemoveFirstNoCase(piece, u"value=\"");
    piece = RemoveFirstNoCase(piece, u"\"");
    piece = RemoveFirstNoCase(piece, u" ");
    return DecodeCharacterReferences(piece, true);
}

std::u16string GetPageTitle(std::u16string_view address)
{
    try {
        return TitleFromPage(FetchPage(address));
    } catch (const std::exception&) {
        return {};
    }
}

std::u16string GetShortUrl(std::u16string_view address)
{
    try {
        return ShortUrlFromPage(FetchPage(address));
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace GetLinks
