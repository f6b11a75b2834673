#include "HttpSession.h"

#include "ClientAddress.h"
#include "LinkPolicy.h"
#include "LinkStore.h"
#include "LinkWriter.h"
#include "Pages.h"
#include "QueryString.h"
#include "RateLimiter.h"
#include "ServiceLog.h"
#include "SessionRegistry.h"
#include "ShortCode.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>

namespace Share {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::chrono::seconds SendTimeout{15};
// What is read at once while waiting for a request to begin.
constexpr std::size_t FirstRead = 4096;
// After refusing a request, what the client still sends is read and dropped for a moment before
// closing, so that closing with unread data (a reset) does not destroy the answer on its way.
constexpr std::chrono::seconds DrainTimeout{2};
constexpr std::size_t DrainLimit = 1024 * 1024;

// The path for the access log: the query may hold a link and stays out; bytes that are not
// printable ASCII are escaped, and a long path is cut.
std::string PathForLog(std::string_view path)
{
    constexpr std::size_t Longest = 200;
    std::string text;
    for (const char c : path.substr(0, Longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && c != '%') {
            text += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            text += escape;
        }
    }
    if (path.size() > Longest)
        text += "...";
    return text.empty() ? "-" : text;
}

} // namespace

HttpSession::HttpSession(Socket&& socket, ConnectionSlots::Slot&& slot,
                         const ServiceContext& context)
    : slot_(std::move(slot)), stream_(std::move(socket)), context_(context)
{
    beast::error_code gone;
    const auto peer = stream_.socket().remote_endpoint(gone);
    if (!gone)
        peer_ = peer.address();
    // Each answer is one write: nothing to gain from holding it back for more.
    stream_.socket().set_option(net::ip::tcp::no_delay(true), gone);
}

HttpSession::~HttpSession()
{
    context_.sessions.remove(this);
}

void HttpSession::start()
{
    context_.sessions.add(shared_from_this());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
}

void HttpSession::stopWhenIdle()
{
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        if (self->waitingForRequest_ && self->buffer_.size() == 0 && self->answered_ > 0)
            self->stream_.cancel();
    });
}

void HttpSession::readRequest()
{
    if (stopping_ && answered_ > 0) {
        close();
        return;
    }
    method_ = "-";
    path_ = "-";
    head_ = false;
    keepAlive_ = false;
    kind_ = RequestKind::Other;
    // Bytes of the next request came with the last one: its head is under way from now.
    if (buffer_.size() > 0) {
        stream_.expires_after(context_.headerTimeout);
        readHead();
        return;
    }
    waitingForRequest_ = true;
    // A new connection owes its first head within the header timeout; between requests a
    // connection may stay idle for the keep-alive timeout.
    stream_.expires_after(answered_ == 0 ? context_.headerTimeout : context_.keepAliveTimeout);
    stream_.async_read_some(
        buffer_.prepare(FirstRead),
        [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
            self->onRequestBegun(error, bytes);
        });
}

void HttpSession::onRequestBegun(beast::error_code error, std::size_t bytes)
{
    waitingForRequest_ = false;
    buffer_.commit(bytes);
    if (error) {
        if (error == beast::error::timeout && answered_ == 0)
            context_.metrics.countHeaderTimeout();
        close();
        return;
    }
    // The head's time runs from its first byte, once: tcp_stream's expiry is a deadline for all
    // the reads that follow, so a client sending a byte at a time cannot push it back.
    if (answered_ > 0)
        stream_.expires_after(context_.headerTimeout);
    readHead();
}

void HttpSession::readHead()
{
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(context_.maxHeaderSize));
    // No body is ever read: the head tells whether one comes (405 or 413), so the head is not
    // refused for its Content-Length.
    parser_->body_limit(boost::none);
    // A head that came whole in the last read is parsed here and now: the composed read would
    // only find it complete and post its handler, a round through the scheduler per request.
    beast::error_code error;
    const std::size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error != http::error::need_more) {
        onHeader(error);
        return;
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                self->onHeader(error);
                            });
}

void HttpSession::onHeader(beast::error_code error)
{
    waitingForRequest_ = false;
    started_ = std::chrono::steady_clock::now();
    if (error == http::error::header_limit) {
        // 414 while the head is still on its request line: the parser has not taken the line in
        // (it sets the target when it does) and the line break has not come.
        const auto data = buffer_.data();
        const std::string_view read(static_cast<const char*>(data.data()), data.size());
        const bool lineEnded =
            !parser_->get().target().empty() || read.find("\r\n") != std::string_view::npos;
        sendAndClose(lineEnded ? 431 : 414);
        return;
    }
    if (error == beast::error::timeout) {
        context_.metrics.countHeaderTimeout();
        close();
        return;
    }
    if (error == http::error::end_of_stream || error == net::error::operation_aborted ||
        error == net::error::connection_reset || error == net::error::eof) {
        close();
        return;
    }
    if (error) {
        sendAndClose(400);
        return;
    }
    handleRequest();
}

void HttpSession::handleRequest()
{
    const auto& request = parser_->get();
    const std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    method_ = std::string(request.method_string());
    path_ = PathForLog(path);
    head_ = request.method() == http::verb::head;
    // A body would have to be read to reach the next request; the connection ends instead.
    keepAlive_ = request.keep_alive() && parser_->is_done();

    if (request.method() != http::verb::get && !head_) {
        Response response{http::status::method_not_allowed, 11};
        response.set(http::field::allow, "GET, HEAD");
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.body() = StatusPage(405);
        send(std::move(response));
        return;
    }
    if (!parser_->is_done()) {
        sendAndClose(413);
        return;
    }
    if (path == "/healthz") {
        kind_ = RequestKind::Health;
        const bool healthy = context_.store.healthy();
        answerPage(healthy ? 200 : 503, StatusPage(healthy ? 200 : 503));
        return;
    }
    if (path == "/metrics") {
        kind_ = RequestKind::Metrics;
        answerMetrics();
        return;
    }
    if (path == "/index.php") {
        kind_ = RequestKind::Create;
        answerShorten(query);
        return;
    }
    // Only a well-formed code reaches the store.
    if (path.size() != 1 + ShortCodeLength || !IsShortCode(path.substr(1))) {
        answerPage(404, NotFoundPage());
        return;
    }
    kind_ = RequestKind::Redirect;
    std::optional<std::string> link;
    try {
        link = context_.store.find(path.substr(1));
    } catch (const StoreUnavailable&) {
        context_.metrics.countStoreError();
        answerPage(503, StatusPage(503));
        return;
    } catch (const std::exception& error) {
        LogLine(std::string("cannot look a code up: ") + error.what(), LogPriority::Warning);
        context_.metrics.countStoreError();
        answerPage(503, StatusPage(503));
        return;
    }
    if (!link) {
        answerPage(404, NotFoundPage());
        return;
    }
    // Links are checked when they are kept; one changed in the file since must not split the
    // head of the answer.
    if (!IsPrintableAscii(*link)) {
        LogLine("the link of code " + std::string(path.substr(1)) + " is not printable ASCII",
                LogPriority::Warning);
        context_.metrics.countStoreError();
        answerPage(503, StatusPage(503));
        return;
    }
    context_.metrics.countRedirect();
    sendRedirect(*link);
}

void HttpSession::sendRedirect(std::string_view link)
{
    // Written by hand into a buffer the connection keeps: Beast's fields allocate a node for each
    // header and its serializer costs more than the rest of the redirect. The bytes are those
    // send() would write for the same answer.
    const bool http10 = parser_->get().version() == 10;
    status_ = 302;
    sentKeepAlive_ = keepAlive_ && !stopping_;
    ++answered_;
    context_.metrics.countRequest(kind_, status_, std::chrono::steady_clock::now() - started_);
    redirect_.assign(http10 ? "HTTP/1.0 302 Found\r\nLocation: "
                            : "HTTP/1.1 302 Found\r\nLocation: ");
    redirect_ += link;
    redirect_ += "\r\nCache-Control: private, max-age=90\r\nServer: vantrel-share\r\n"
                 "X-Content-Type-Options: nosniff\r\n";
    if (http10 && sentKeepAlive_)
        redirect_ += "Connection: keep-alive\r\n";
    else if (!http10 && !sentKeepAlive_)
        redirect_ += "Connection: close\r\n";
    redirect_ += "Content-Length: 0\r\n\r\n";
    stream_.expires_after(SendTimeout);
    net::async_write(
        stream_, net::buffer(redirect_),
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onSent(error); });
}

void HttpSession::answerShorten(std::string_view query)
{
    const std::vector<std::string> links = FormValues(query, "url");
    if (links.size() != 1) {
        const Refusal refusal = links.empty() ? Refusal::MissingUrl : Refusal::RepeatedUrl;
        context_.metrics.countRefusal(refusal);
        answerPage(400, RefusalPage(refusal));
        return;
    }
    LinkVerdict verdict = context_.policy.Check(links.front());
    if (verdict.refusal) {
        context_.metrics.countRefusal(*verdict.refusal);
        answerPage(400, RefusalPage(*verdict.refusal));
        return;
    }
    // Only links that would be kept use up the client's allowance: a refusal costs no write.
    if (context_.createLimiter) {
        std::string forwardedFor;
        const auto [first, last] = parser_->get().equal_range("X-Forwarded-For");
        for (auto field = first; field != last; ++field) {
            if (!forwardedFor.empty())
                forwardedFor += ',';
            forwardedFor += field->value();
        }
        const auto client = ClientAddressOf(peer_, forwardedFor, context_.trustedProxies);
        const auto wait = context_.createLimiter->take(LimitKey(client), RateLimiter::Clock::now());
        if (wait.count() > 0) {
            answerRateLimited(wait);
            return;
        }
    }
    // The answer waits for the commit on the writer's thread, then comes back to this
    // connection's thread. The executor counts as work until then, so stopping waits for it.
    auto executor = net::prefer(stream_.get_executor(), net::execution::outstanding_work.tracked);
    context_.writer.submit(verdict.link, [self = shared_from_this(), executor,
                                          link = verdict.link](std::optional<std::string> code) {
        net::post(executor,
                  [self, link, code = std::move(code)] { self->answerCreated(link, code); });
    });
}

void HttpSession::answerCreated(const std::string& link, const std::optional<std::string>& code)
{
    if (!code) {
        context_.metrics.countStoreError();
        answerPage(503, StatusPage(503));
        return;
    }
    context_.metrics.countLinkCreated();
    answerPage(200, ShortLinkPage(context_.publicBase + "/" + *code, link));
}

void HttpSession::answerRateLimited(std::chrono::seconds retryAfter)
{
    context_.metrics.countRateLimited();
    Response response{http::status::too_many_requests, 11};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set(http::field::retry_after, std::to_string(retryAfter.count()));
    response.body() = StatusPage(429);
    send(std::move(response));
}

void HttpSession::answerMetrics()
{
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = context_.metrics.render(context_.connections.open());
    send(std::move(response));
}

void HttpSession::answerPage(unsigned status, std::string body)
{
    Response response{static_cast<http::status>(status), 11};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    send(std::move(response));
}

void HttpSession::send(Response&& response)
{
    response_ = std::move(response);
    if (parser_ && parser_->is_header_done())
        response_.version(parser_->get().version() == 10 ? 10 : 11);
    ++answered_;
    context_.metrics.countRequest(kind_, response_.result_int(),
                                  std::chrono::steady_clock::now() - started_);
    response_.set(http::field::server, "vantrel-share");
    response_.set("X-Content-Type-Options", "nosniff");
    response_.keep_alive(keepAlive_ && !stopping_);
    status_ = response_.result_int();
    sentKeepAlive_ = response_.keep_alive();
    if (head_) {
        // The length of the body a GET would get, without the body.
        response_.content_length(response_.body().size());
        response_.body().clear();
    } else {
        response_.prepare_payload();
    }
    stream_.expires_after(SendTimeout);
    http::async_write(
        stream_, response_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onSent(error); });
}

void HttpSession::onSent(beast::error_code error)
{
    if (context_.accessLog) {
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started_;
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.1f ms", took.count());
        LogLine(method_ + " " + path_ + " " + std::to_string(status_) + " " + duration);
    }
    if (error) {
        close();
        return;
    }
    if (!sentKeepAlive_ || stopping_) {
        drainAndClose();
        return;
    }
    readRequest();
}

void HttpSession::sendAndClose(unsigned status)
{
    keepAlive_ = false;
    head_ = false;
    answerPage(status, StatusPage(status));
}

void HttpSession::drainAndClose()
{
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(DrainTimeout);
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](
                                                     beast::error_code error, std::size_t bytes) {
        self->onDrained(error, bytes);
    });
}

void HttpSession::onDrained(beast::error_code error, std::size_t bytes)
{
    drained_ += bytes;
    if (error || drained_ > DrainLimit) {
        close();
        return;
    }
    // The timeout set once in drainAndClose bounds the whole drain.
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](
                                                     beast::error_code error, std::size_t bytes) {
        self->onDrained(error, bytes);
    });
}

void HttpSession::close()
{
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
}

} // namespace Share
