#pragma once

// Accepts connections and gives each a session on a strand of its own.

#include "ServiceContext.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace Share {

class Listener : public std::enable_shared_from_this<Listener>
{
public:
    // A socket bound and listening at `endpoint` (port 0: one the system chooses, which
    // local_endpoint() then tells); throws boost::system::system_error when it cannot bind.
    static boost::asio::ip::tcp::acceptor Bind(boost::asio::io_context& io,
                                               const boost::asio::ip::tcp::endpoint& endpoint);

    Listener(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor&& acceptor,
             const ServiceContext& context);

    void start();
    // From any thread: no more connections are accepted.
    void stop();

private:
    void accept();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    const ServiceContext& context_;
};

} // namespace Share
