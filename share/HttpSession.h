#pragma once

// One client connection: reads requests one after another (keep-alive), sends what the handler
// answers each with, and closes after a fault, a quiet spell, a head too slow to come, or when
// the service stops, or when its slot is taken for room. It moves bytes and keeps time, and tells
// its slot what it is doing; what to answer is ShareHandler's to say.

#include "Answer.h"
#include "ConnectionSlots.h"
#include "ServiceContext.h"
#include "StrictFraming.h"
#include "ThreadLoads.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace Share {

class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    // `socket` (from `peer`) runs on a context of one thread; `slot` is held while the
    // connection lives.
    // The socket and stream run on their context's own executor rather than any_io_executor,
    // whose type erasure costs a copy and a destruction per operation.
    using Socket = boost::asio::ip::tcp::socket::rebind_executor<
        boost::asio::io_context::executor_type>::other;

    HttpSession(Socket&& socket, ConnectionSlots::Slot&& slot, ThreadLoads::Place&& place,
                const boost::asio::ip::address& peer, const ServiceContext& context);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void start();

    // From any thread: close now if waiting for a request, else after the answer under way.
    void stopWhenIdle();

private:
    void readRequest();
    void onRequestBegun(boost::beast::error_code error, std::size_t bytes);
    void readHead();
    void parseHead();
    void onHeadRead(boost::beast::error_code error, std::size_t bytes);
    void onHeader(boost::beast::error_code error);
    void handleRequest();
    void answer(Answer&& answer);
    void create(Creation&& creation);
    void lookUp(const Lookup& lookup);
    void send(Response&& response);
    void sendRedirect(const Redirect& redirect);
    void onSent(boost::beast::error_code error, std::size_t bytes);
    void sendAndClose(unsigned status);
    void drainAndClose();
    void onDrained(boost::beast::error_code error, std::size_t bytes);
    void close();

    ConnectionSlots::Slot slot_;
    ThreadLoads::Place place_;
    boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type>
        stream_;
    boost::asio::ip::address peer_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
    HeadFolding folding_; // of the head being read
    Response response_;
    std::string redirect_; // the head of a redirect, as sent
    unsigned status_ = 0;  // of the answer being sent
    bool sentKeepAlive_ = false;
    const ServiceContext& context_;

    bool waitingForRequest_ = false; // and none of it read yet
    bool stopping_ = false;
    std::size_t answered_ = 0; // requests on this connection
    std::string method_;
    std::string path_;
    std::string client_; // for the access log, when on
    std::string agent_;
    std::chrono::steady_clock::time_point started_;

    // Only a connection on its way out drains: most never need the room.
    std::unique_ptr<std::array<char, 16384>> drain_;
    std::size_t drained_ = 0;
};

} // namespace Share
