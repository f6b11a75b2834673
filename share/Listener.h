#pragma once

// Accepts connections and gives each a slot (ConnectionSlots) and a session on one of the
// contexts, in turn; a connection without a slot is closed at once.

#include "HttpSession.h"
#include "ServiceContext.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Share {

class Listener : public std::enable_shared_from_this<Listener>
{
public:
    // A socket bound and listening at `endpoint` (port 0: one the system chooses, which
    // local_endpoint() then tells); throws boost::system::system_error when it cannot bind. It is
    // bound as any socket is, so that a port another program (or another instance) holds is
    // refused, and only then lets sockets of this service's user join it (SO_REUSEPORT).
    static boost::asio::ip::tcp::acceptor Bind(boost::asio::io_context& io,
                                               const boost::asio::ip::tcp::endpoint& endpoint);

    // The listening socket systemd passed (socket activation: LISTEN_FDS and LISTEN_PID), or
    // nullopt when none was; throws std::runtime_error when what was passed is not one listening
    // TCP socket. The variables are cleared, so that nothing started later takes them for its own.
    static std::optional<boost::asio::ip::tcp::acceptor> Passed(boost::asio::io_context& io);

    // Another acceptor on the port `first` listens on, for a thread of its own: a socket bound
    // beside it when `first` lets sockets join (as Bind's does), so that the kernel spreads new
    // connections among the threads' queues; otherwise (a socket systemd passed, whose queue
    // outlives the service) the same socket again, from which each thread accepts in turn.
    static boost::asio::ip::tcp::acceptor Beside(boost::asio::io_context& io,
                                                 boost::asio::ip::tcp::acceptor& first);

    // Sessions go to `sessionContexts` round-robin, each context run by one thread.
    Listener(boost::asio::ip::tcp::acceptor&& acceptor,
             std::vector<boost::asio::io_context*> sessionContexts, const ServiceContext& context);

    void start();
    // From any thread: no more connections are accepted; `closed`, when given, is called on the
    // acceptor's thread once that is so.
    void stop(std::function<void()> closed = {});

private:
    void accept();
    // A slot for the connection, or the connection closed.
    void admit(HttpSession::Socket&& socket);

    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<boost::asio::io_context*> sessionContexts_;
    std::size_t next_ = 0;
    boost::asio::steady_timer retry_;
    const ServiceContext& context_;
};

} // namespace Share
