// The short-link service's reading of a request, through the handler that answers it on a real
// store: any query decodes to no more bytes than it has, a value the window encodes comes back as
// it was, a link the policy takes is printable ASCII within the length limit, on an allowed host,
// without credentials, and taken again as it is; and whatever head comes, its answer is one the
// service gives, whole, with the headers every answer carries and no line break a link put there.

#include "DeniedHosts.h"
#include "FuzzInput.h"
#include "LinkPolicy.h"
#include "QueryString.h"
#include "ServiceInProcess.h"
#include "ShareClient.h"
#include "TempFolder.h"

#include <curl/curl.h>

#include <memory>
#include <set>

namespace {

constexpr std::size_t LongestLink = 512;
constexpr const char* PublicBase = "https://s.vantrel.example";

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

// The handler on an SQLite store of its own for the whole run, with one link kept whose code
// the inputs may name.
struct Service
{
    Service()
        : service("sqlite:" + (folder.path() / "links.db").string(),
                  {.allowedHosts = {"taobao.com"},
                   .own = {"s.vantrel.example"},
                   .publicBase = PublicBase,
                   .maxLinkLength = LongestLink,
                   .createRate = 0,
                   .createBurst = 1,
                   .trustedProxies = {}})
    {
        // Kept through the handler and the writer, as any link is.
        code = CodeOf(ShortUrlOf(BodyOf(service.Get(
                          "/index.php?url=https%3A%2F%2Fitem.taobao.com%2Fitem.htm%3Fid%3D1"))),
                      PublicBase);
        FUZZ_CHECK(!code.empty());
    }

    TempFolder folder;
    ServiceInProcess service;
    std::string code;
};

// Every line of `head` ends with CRLF, and no CR or LF stands anywhere else.
bool LinesAreWhole(std::string_view head)
{
    for (std::size_t at = 0; at < head.size(); ++at) {
        if (head[at] == '\r' && (at + 1 == head.size() || head[at + 1] != '\n'))
            return false;
        if (head[at] == '\n' && (at == 0 || head[at - 1] != '\r'))
            return false;
    }
    return true;
}

void CheckAnswer(Service& service, const Share::LinkPolicy& policy, const std::string& request)
{
    const std::string response = service.service.Exchange(request);
    if (response.empty())
        return; // a head the connection cannot read: the session's to refuse
    static const std::set<int> Statuses{200, 302, 400, 404, 405, 413, 503};
    const int status = StatusOf(response);
    FUZZ_CHECK(Statuses.contains(status));
    const std::string_view head = HeadOf(response);
    FUZZ_CHECK(LinesAreWhole(head));
    FUZZ_CHECK(head.find("\r\nServer: vantrel-share\r\n") != std::string_view::npos);
    FUZZ_CHECK(head.find("\r\nX-Content-Type-Options: nosniff\r\n") != std::string_view::npos);
    if (request.starts_with("HEAD "))
        FUZZ_CHECK(response.ends_with("\r\n\r\n"));
    else
        FUZZ_CHECK(IsWholeResponse(response) &&
                   response.size() == HeadOf(response).size() + 2 + BodyOf(response).size());
    // Every redirect leads to a link the policy keeps as it is: the one kept at the start, or
    // one an input made and another found the code of.
    if (status == 302) {
        const auto at = head.find("\r\nLocation: ");
        FUZZ_CHECK(at != std::string_view::npos);
        const auto from = at + 12;
        const std::string location(head.substr(from, head.find("\r\n", from) - from));
        const Share::LinkVerdict verdict = policy.Check(location);
        FUZZ_CHECK(!verdict.refusal && verdict.link == location);
    }
    if (status == 200 && !request.starts_with("HEAD ") &&
        response.find("name=\"shorturl\"") != std::string::npos)
        FUZZ_CHECK(!CodeOf(ShortUrlOf(BodyOf(response)), PublicBase).empty());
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

    static const Share::LinkPolicy policy({"taobao.com"}, Share::DefaultDeniedHosts(),
                                          {"s.vantrel.example"}, LongestLink);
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

    static Service service;
    // The input as a whole head, as the query of a creation (by GET and by HEAD), and as a path.
    CheckAnswer(service, policy, query);
    for (const char* method : {"GET", "HEAD"})
        CheckAnswer(service, policy,
                    std::string(method) + " /index.php?" + query + " HTTP/1.1\r\n\r\n");
    CheckAnswer(service, policy, "GET /" + query + " HTTP/1.0\r\n\r\n");
    CheckAnswer(service, policy, "GET /" + service.code + query + " HTTP/1.1\r\n\r\n");
    return 0;
}
