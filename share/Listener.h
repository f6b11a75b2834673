#pragma once

// Accepts connections and gives each a slot (ConnectionSlots) and a session on one of the
// contexts, in turn; a connection without a slot is closed at once.

#include "HttpSession.h"
#include "ServiceContext.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Share {

class Listener : public std::enable_shared_from_this<Listener>
{
public:
    // A socket bound and listening at `endpoint` (port 0: one the system chooses, which
    // local_endpoint() then tells); throws boost::system::system_error when it cannot bind.
    static boost::asio::ip::tcp::acceptor Bind(boost::asio::io_context& io,
                                               const boost::asio::ip::tcp::endpoint& endpoint);

    // The listening socket systemd passed (socket activation: LISTEN_FDS and LISTEN_PID), or
    // nullopt when none was; throws std::runtime_error when what was passed is not one listening
    // TCP socket. The variables are cleared, so that nothing started later takes them for its own.
    static std::optional<boost::asio::ip::tcp::acceptor> Passed(boost::asio::io_context& io);

    // Sessions go to `sessionContexts` round-robin, each context run by one thread.
    Listener(boost::asio::ip::tcp::acceptor&& acceptor,
             std::vector<boost::asio::io_context*> sessionContexts, const ServiceContext& context);

    void start();
    // From any thread: no more connections are accepted.
    void stop();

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
