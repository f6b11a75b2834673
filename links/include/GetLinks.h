#pragma once

// Link services: fetch a page as text, encode a query value, and read the title of a shop or
// product page and the short link of a share page. Plain functions without state; every failure
// ends in empty text, nothing throws out of here and nothing is logged. A caller that wants to
// tell its user why a text is empty passes a FetchReport.
//
// Text is UTF-16 code units.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace GetLinks {

// The network library set up for the program's life. A program that fetches from several
// threads makes one in main, before any other thread starts, and keeps it until they have ended.
class NetworkLibrary
{
public:
    NetworkLibrary();
    ~NetworkLibrary();
    NetworkLibrary(const NetworkLibrary&) = delete;
    NetworkLibrary& operator=(const NetworkLibrary&) = delete;
};

// Asks fetches under way on other threads to give up; once cancelled, it stays so.
class Cancellation
{
public:
    void cancel() noexcept { cancelled_.store(true); }
    bool cancelled() const noexcept { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_ = false;
};

// Gets a program's first fetch ready on a thread of its own: the reading of the proxy settings
// (on Linux, the helper program and its configuration-script engine, with a first lookup), and
// what libcurl and the address reader set up on first use; so that the first fetch costs what a
// later one does. Then, on the same thread, looks up the proxies of each link it is given, ahead
// of its fetch. A window makes one as it opens; destroying it ends a lookup still under way at
// once.
class FetchWarmUp
{
public:
    // `address`: one the program will fetch, since a configuration script may answer per host.
    explicit FetchWarmUp(std::string address);
    ~FetchWarmUp();
    FetchWarmUp(const FetchWarmUp&) = delete;
    FetchWarmUp& operator=(const FetchWarmUp&) = delete;

    // Looks up the proxies for `link`, as a user wrote it, so that fetching it within a few
    // seconds need not wait for the lookup. Returns at once; only the latest link given waits.
    void readyFor(std::u16string_view link);

private:
    void readyLinks();

    Cancellation cancellation_;
    std::mutex mutex_;
    std::condition_variable linkGiven_;
    std::optional<std::u16string> nextLink_;
    std::thread thread_; // last: it starts once the rest is ready
};

// Why a fetch gave no page.
enum class FetchFailure
{
    None,
    InvalidAddress,       // not an http or https address a browser reads; nothing was requested
    CredentialsInAddress, // a user name or password in the address; nothing was requested
    HostNotFound,
    ConnectionFailed, // refused, unreachable, or cut off before an answer
    TimedOut,         // connecting, the whole fetch, or a page that went quiet
    TlsFailed,        // a certificate not trusted or for another name, or a failed handshake
    HttpError,        // the server answered with an error (or a redirect that leads nowhere)
    Abandoned,
};

// What happened to a fetch, beside the text.
struct FetchReport
{
    FetchFailure failure = FetchFailure::None;
    // The status of the last answer, with HttpError; 0 when there was none.
    long httpStatus = 0;
    // The proxy settings could not be read, so the page was fetched without a proxy.
    bool proxiesUnread = false;
    // The host asked, in its ASCII (punycode) form, when the address's host was not plain ASCII;
    // empty otherwise.
    std::string internationalHost;
    // The redirects ended on the marketplace's login or slider-verification page, which is
    // what it serves to a client without a session in place of the page asked for.
    bool loginWall = false;
};

// The page at an http or https address as text, decoded as a browser decodes it; empty when it
// cannot be had. The address is read as a browser reads a typed one; one with a user name or
// password is refused.
//
// Here and in the readers below, another thread may give up on the call through `cancellation`:
// a transfer under way ends within a few tens of milliseconds, no further request starts, and
// the result is empty text. `report`, when given, says what happened.
std::u16string FetchPage(std::u16string_view address, const Cancellation* cancellation = nullptr,
                         FetchReport* report = nullptr);

// The value written for a query string: A-Z a-z 0-9 - . _ as themselves, space as "+" or "%20",
// other ASCII as "%XX", everything beyond ASCII as the "%XX" escapes of its UTF-8 bytes.
std::u16string EncodeQueryValue(std::u16string_view value, bool spaceAsPlus);

// The cleaned title of a shop or product page, on one line; empty when none is found, and when
// the page asked for led to a login or verification page (`report->loginWall`).
std::u16string GetPageTitle(std::u16string_view address, const Cancellation* cancellation = nullptr,
                            FetchReport* report = nullptr);

// The short link offered by the share page at a full share request address: an absolute http or
// https address of at most 2,048 characters; empty when there is none such.
std::u16string GetShortUrl(std::u16string_view address, const Cancellation* cancellation = nullptr,
                           FetchReport* report = nullptr);

// The short link the share service gives, taken as the window takes it: the share request
// follows redirects only on its own host and never from https to plain http; a busy answer (429
// with a Retry-After of at most 5 seconds) is waited out once, within the fetch's time, and
// asked again; and the link counts only when its host is the share request's own host or
// `shortLinkHost` (the host the service writes its links on, when that is another; may be
// empty), over https unless that host is this machine, and written in plain ASCII. Empty
// otherwise; `report` then says what the share service answered (its status, 429 or 503).
std::u16string GetShareSiteShortUrl(std::u16string_view address, std::u16string_view shortLinkHost,
                                    const Cancellation* cancellation = nullptr,
                                    FetchReport* report = nullptr);

// What a seller pastes, read for the link field. Of several lines, the first that holds an
// http:// or https:// address is taken; with none, the first line. A line that begins, after
// spaces, with the address is the link exactly as it stands; a share text (words, 【…】, ￥…￥
// or emoji before the address) gives the address alone, up to the first whitespace, full-width
// or CJK punctuation mark or emoji.
struct PastedLink
{
    std::u16string link;       // what the link field takes
    std::size_t line = 0;      // which line of the paste it came from, counting from 0
    std::u16string shareTitle; // ShareTextTitle of the paste; empty for a link alone
};
PastedLink FindPastedLink(std::u16string_view pasted);

// The product's title in a share text: the text inside the first 「…」, else inside the first
// 【…】 that is not only the marketplace's name (【淘宝】, 【闲鱼】...), cleaned as page titles
// are; empty when there is none.
std::u16string ShareTextTitle(std::u16string_view shareText);

// Whether `text` reads as a web address written without its scheme: a dotted host name (or an
// IPv4 address), perhaps a port, then '/', '?', '#' or the end, with spaces around allowed.
bool ReadsAsAddressWithoutScheme(std::u16string_view text);

} // namespace GetLinks
