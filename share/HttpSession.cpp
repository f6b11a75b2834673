#include "HttpSession.h"

#include "AccessLog.h"
#include "ClientAddress.h"
#include "LinkWriter.h"
#include "LookupPool.h"
#include "Metrics.h"
#include "ServiceLog.h"
#include "SessionRegistry.h"
#include "ShareHandler.h"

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

HttpSession::HttpSession(Socket&& socket, ConnectionSlots::Slot&& slot, ThreadLoads::Place&& place,
                         const net::ip::address& peer, const ServiceContext& context)
    : slot_(std::move(slot)), place_(std::move(place)), stream_(std::move(socket)), peer_(peer),
      context_(context)
{
    // Each answer is one write: nothing to gain from holding it back for more.
    beast::error_code ignored;
    stream_.socket().set_option(net::ip::tcp::no_delay(true), ignored);
}

HttpSession::~HttpSession()
{
    context_.sessions.remove(this);
}

void HttpSession::start()
{
    context_.sessions.add(shared_from_this());
    // Called on the acceptor's thread when this connection gives way to a new one.
    slot_.setCloser([weak = weak_from_this()] {
        if (auto self = weak.lock())
            net::post(self->stream_.get_executor(), [self] { self->close(); });
    });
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
    // Bytes of the next request came with the last one: its head is under way from now.
    if (buffer_.size() > 0) {
        stream_.expires_after(context_.headerTimeout);
        readHead();
        return;
    }
    waitingForRequest_ = true;
    if (answered_ == 0)
        slot_.waitingForHead();
    else
        slot_.idle();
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
    // The parser joins folded lines without a word: the bytes are watched as they come.
    folding_ = HeadFolding();
    const auto data = buffer_.data();
    folding_.feed(std::string_view(static_cast<const char*>(data.data()), data.size()));
    parseHead();
}

void HttpSession::parseHead()
{
    // A head that came whole in the last read is parsed here and now, with no round through
    // the scheduler.
    beast::error_code error;
    const std::size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error != http::error::need_more) {
        onHeader(error);
        return;
    }
    slot_.waitingForHead();
    stream_.async_read_some(
        buffer_.prepare(FirstRead),
        [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
            self->onHeadRead(error, bytes);
        });
}

void HttpSession::onHeadRead(beast::error_code error, std::size_t bytes)
{
    // Some of the head came already: the end of the stream now cuts it short (400), as Beast's
    // own read of a head says it.
    if (error == net::error::eof)
        error = http::error::partial_message;
    if (error) {
        onHeader(error);
        return;
    }
    buffer_.commit(bytes);
    const auto data = buffer_.data();
    folding_.feed(
        std::string_view(static_cast<const char*>(data.data()) + data.size() - bytes, bytes));
    parseHead();
}

void HttpSession::onHeader(beast::error_code error)
{
    waitingForRequest_ = false;
    slot_.busy();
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
    method_ = std::string(request.method_string());
    path_ = PathForLog(target.substr(0, target.find('?')));
    if (context_.accessLog) {
        std::string forwardedFor;
        const auto [first, last] = request.equal_range("X-Forwarded-For");
        for (auto field = first; field != last; ++field)
            forwardedFor.append(forwardedFor.empty() ? "" : ",").append(field->value());
        client_ = ClientAddressOf(peer_, forwardedFor, context_.trustedProxies).to_string();
        agent_ = std::string(request[http::field::user_agent].substr(0, MostAgentBytes));
    }
    // Framing two readers could take apart differently never reaches the handler.
    if (FramingFaultOf(request, folding_.folded()) != FramingFault::None) {
        context_.metrics.countFramingFault();
        sendAndClose(400);
        return;
    }
    answer(context_.handler.handle(request, {
                                                .peer = peer_,
                                                .bodyFollows = !parser_->is_done(),
                                                .mayStayOpen = !stopping_,
                                                .started = started_,
                                            }));
}

void HttpSession::answer(Answer&& answer)
{
    if (auto* redirect = std::get_if<Redirect>(&answer))
        sendRedirect(*redirect);
    else if (auto* response = std::get_if<Response>(&answer))
        send(std::move(*response));
    else if (auto* lookup = std::get_if<Lookup>(&answer))
        lookUp(*lookup);
    else
        create(std::get<Creation>(std::move(answer)));
}

void HttpSession::lookUp(const Lookup& lookup)
{
    // As a creation waits for the writer: the answer comes back to this connection's thread,
    // which goes on with the others meanwhile.
    auto executor = net::prefer(stream_.get_executor(), net::execution::outstanding_work.tracked);
    const bool queued = context_.lookups.submit([self = shared_from_this(), executor, lookup] {
        Answer answer = self->context_.handler.lookUp(lookup);
        net::post(executor, [self, answer = std::move(answer)]() mutable {
            self->answer(std::move(answer));
        });
    });
    if (!queued)
        send(context_.handler.lookupShed(lookup));
}

void HttpSession::sendRedirect(const Redirect& redirect)
{
    status_ = 302;
    sentKeepAlive_ = redirect.keepAlive;
    ++answered_;
    WriteRedirectHead(redirect_, redirect);
    stream_.expires_after(SendTimeout);
    net::async_write(stream_, net::buffer(redirect_),
                     [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                         self->onSent(error, bytes);
                     });
}

void HttpSession::create(Creation&& creation)
{
    // The answer waits for the commit on the writer's thread, then comes back to this
    // connection's thread. The executor counts as work until then, so stopping waits for it.
    // The connection moves on with the answer: left with the writer's thread, it could end
    // there, off its own thread, once the threads that serve connections have stopped.
    auto executor = net::prefer(stream_.get_executor(), net::execution::outstanding_work.tracked);
    std::string link = creation.link;
    context_.writer.submit(
        std::move(link), [self = shared_from_this(), executor,
                          creation = std::move(creation)](std::optional<std::string> code) mutable {
            net::post(executor, [self = std::move(self), creation = std::move(creation),
                                 code = std::move(code)] {
                self->send(self->context_.handler.created(creation, code, !self->stopping_));
            });
        });
}

void HttpSession::send(Response&& response)
{
    response_ = std::move(response);
    ++answered_;
    status_ = response_.result_int();
    sentKeepAlive_ = response_.keep_alive();
    stream_.expires_after(SendTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                          self->onSent(error, bytes);
                      });
}

void HttpSession::onSent(beast::error_code error, std::size_t bytes)
{
    if (context_.accessLog)
        LogLine(AccessLogLine({
            .client = client_,
            .method = method_,
            .path = path_,
            .status = status_,
            .bytes = bytes,
            .took = std::chrono::steady_clock::now() - started_,
            .userAgent = agent_,
        }));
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
    // No head was read: nothing of an earlier request on this connection is this one's.
    method_.clear();
    path_.clear();
    agent_.clear();
    client_ = peer_.to_string();
    send(context_.handler.unreadable(status, started_));
}

void HttpSession::drainAndClose()
{
    // On its way out: the first to go should room be short.
    slot_.idle();
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(DrainTimeout);
    drain_ = std::make_unique<std::array<char, 16384>>();
    stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](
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
    stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](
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
