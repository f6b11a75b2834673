/*
 * Finishes the two kinds of answer that have a head to write: a Beast response gets its last
 * fields set, a redirect is written out as bytes. Both loop over CommonHeaders, so a header added
 * there reaches both.
 */
#include "Answer.h"

#include "ContentSecurityPolicy.h"

namespace Share {

namespace http = boost::beast::http;

void FinishResponse(Response& response, bool keepAlive, bool isHeadRequest)
{
    // Worked out while the body is still there, since a HEAD answer clears it below and must carry
    // the same policy.
    if (!response.body().empty())
        response.set("Content-Security-Policy", ContentSecurityPolicyFor(response.body()));
    for (const CommonHeader& header : CommonHeaders)
        response.set(header.name, header.value);
    response.keep_alive(keepAlive);
    if (isHeadRequest) {
        // The length of the body a GET would get, without the body.
        response.content_length(response.body().size());
        // Cleared only after its length is set, or the head would announce 0.
        response.body().clear();
    } else {
        response.prepare_payload();
    }
}

void WriteRedirectHead(std::string& out, const Redirect& redirect)
{
    const bool http10 = redirect.version == 10;
    // Replaces what the last answer left in the string.
    out.assign(http10 ? "HTTP/1.0 302 Found\r\nLocation: " : "HTTP/1.1 302 Found\r\nLocation: ");
    out += redirect.link;
    out += "\r\nCache-Control: ";
    out += RedirectCacheControl;
    out += "\r\n";
    for (const CommonHeader& header : CommonHeaders) {
        out += header.name;
        out += ": ";
        out += header.value;
        out += "\r\n";
    }
    // What keep_alive() writes: HTTP/1.1 stays open unless told, HTTP/1.0 closes unless told.
    if (http10 && redirect.keepAlive)
        out += "Connection: keep-alive\r\n";
    else if (!http10 && !redirect.keepAlive)
        out += "Connection: close\r\n";
    out += "Content-Length: 0\r\n\r\n";
}

} // namespace Share
