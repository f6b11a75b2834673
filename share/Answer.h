#pragma once

// What a request is answered with, as the handler decides it and the session sends it: a page
// through Beast's serializer, a redirect written by hand, or a link to keep first. Both kinds of
// head take the headers every answer carries from the one list below, so they cannot drift apart.

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace Share {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct CommonHeader
{
    std::string_view name;
    std::string_view value;
};

// Every answer's last fields but Connection and Content-Length, in the order they are written.
// No page, and no redirect, tells the next site where its visitor came from: a short link's
// address says which post or chat it was shared in.
inline constexpr std::array<CommonHeader, 3> CommonHeaders{{
    {"Server", "vantrel-share"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
}};

// A redirect may be kept by browsers a little: a code never changes its link.
inline constexpr std::string_view RedirectCacheControl = "private, max-age=90";

// A 302 to `link`, sent as WriteRedirectHead writes it: Beast's fields allocate a node for each
// header and its serializer costs more than the rest of a redirect.
struct Redirect
{
    std::string link;
    unsigned version; // 10 or 11, as asked
    bool keepAlive;
};

// A link to keep before answering: the writer commits it, then ShareHandler::created answers.
struct Creation
{
    std::string link; // as serialised
    unsigned version;
    bool keepAlive;     // as the request allowed; the connection may have begun to stop since
    bool isHeadRequest; // the answer goes without its body
    std::chrono::steady_clock::time_point started;
};

// A question for the store, asked away from the connection's thread (ShareHandler::lookUp), its
// answer sent once it comes back: the link of a code that what is kept in memory does not know,
// with what counting its click needs once the link is found.
struct Lookup
{
    std::string code;
    boost::asio::ip::address client; // who asked: for the budget of misses and the click
    unsigned version;
    bool keepAlive;
    bool isHeadRequest;
    std::chrono::steady_clock::time_point started;
    std::string method; // of the request, and its fields that tell a click from a preview
    std::string userAgent;
    std::string purpose;
    std::string secPurpose;
};

using Answer = std::variant<Response, Redirect, Creation, Lookup>;

// Completes `response` for sending: a Content-Security-Policy for a body (its own inline style
// and script only, never framed), the common headers, Connection as `keepAlive` says for its
// version, and the length of its body; for a HEAD request that length and policy without the
// body.
void FinishResponse(Response& response, bool keepAlive, bool isHeadRequest);

// The whole of a redirect's answer into `out` (whose room is reused from one answer to the
// next): the bytes FinishResponse and Beast's serializer would give the same 302.
void WriteRedirectHead(std::string& out, const Redirect& redirect);

} // namespace Share
