/*
 * Provides listening TCP sockets and runs the accept loop on them. An acceptor comes from Bind()
 * or Passed(), and Beside() makes a further one from it; each is moved into a Listener, which must
 * be owned by a shared_ptr before start(). accept() keeps one accept pending, and its handler
 * hands the socket to admit() and then calls accept() again, or waits on a timer after an error.
 * start() and stop() dispatch to the acceptor's executor, where the handlers run too, so next_ and
 * the acceptor need no lock while one thread runs that context.
 */
#include "Listener.h"

#include "ClientAddress.h"
#include "ConnectionSlots.h"
#include "HttpSession.h"
#include "Metrics.h"
#include "ServiceLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Share {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

using ReusePort = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Returned still unbound, because Bind() and Beside() set the port-sharing option at different
// moments around bind().
tcp::acceptor Opened(net::io_context& io, const tcp::endpoint& endpoint)
{
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol());
    // A restarted service binds again at once, whatever connections of the last one linger.
    acceptor.set_option(net::socket_base::reuse_address(true));
    if (endpoint.address().is_v6())
        acceptor.set_option(net::ip::v6_only(true));
    return acceptor;
}

} // namespace

tcp::acceptor Listener::Bind(net::io_context& io, const tcp::endpoint& endpoint)
{
    tcp::acceptor acceptor = Opened(io, endpoint);
    acceptor.bind(endpoint);
    // Set once bound: set before, a second instance started on the same port by mistake would
    // join this one's sockets and take half its connections instead of failing to start.
    acceptor.set_option(ReusePort(true));
    acceptor.listen(net::socket_base::max_listen_connections);
    return acceptor;
}

std::optional<tcp::acceptor> Listener::Passed(net::io_context& io)
{
    const int count = sd_listen_fds(1);
    if (count < 0)
        throw std::runtime_error("cannot take the sockets systemd passed: " +
                                 std::string(std::strerror(-count)));
    if (count == 0)
        return std::nullopt;
    if (count > 1)
        throw std::runtime_error("systemd passed " + std::to_string(count) +
                                 " sockets; the service serves one (ListenStream= once)");
    const int fd = SD_LISTEN_FDS_START;
    // The last argument asks for a socket that is already listening. A negative result, an error,
    // counts as no match; the family found is what assign() needs below.
    const bool v4 = sd_is_socket(fd, AF_INET, SOCK_STREAM, 1) > 0;
    const bool v6 = !v4 && sd_is_socket(fd, AF_INET6, SOCK_STREAM, 1) > 0;
    if (!v4 && !v6)
        throw std::runtime_error("the socket systemd passed is not a listening TCP socket: "
                                 "ListenStream= takes an address and port");
    tcp::acceptor acceptor(io);
    acceptor.assign(v4 ? tcp::v4() : tcp::v6(), fd);
    return acceptor;
}

tcp::acceptor Listener::Beside(net::io_context& io, tcp::acceptor& first)
{
    ReusePort joinable;
    first.get_option(joinable);
    // The address actually bound: when Bind() was given port 0, this holds the port the system
    // chose, so the second socket lands on the same one.
    const tcp::endpoint endpoint = first.local_endpoint();
    if (joinable.value()) {
        tcp::acceptor beside = Opened(io, endpoint);
        // Set before bind(), unlike in Bind(): the kernel admits a second socket to a port in use
        // only if both have the option on by then.
        beside.set_option(ReusePort(true));
        beside.bind(endpoint);
        beside.listen(net::socket_base::max_listen_connections);
        return beside;
    }
    // A descriptor of its own for each acceptor, so that closing one leaves the other listening on
    // the shared queue.
    const int again = ::dup(first.native_handle());
    if (again < 0)
        throw boost::system::system_error(errno, boost::system::system_category(),
                                          "cannot share the listening socket");
    tcp::acceptor shared(io);
    boost::system::error_code error;
    shared.assign(endpoint.protocol(), again, error);
    // A failed assign() does not take the descriptor over, so it is closed here.
    if (error) {
        ::close(again);
        throw boost::system::system_error(error, "cannot share the listening socket");
    }
    return shared;
}

Listener::Listener(tcp::acceptor&& acceptor, std::vector<net::io_context*> sessionContexts,
                   const ServiceContext& context)
    : acceptor_(std::move(acceptor)), sessionContexts_(std::move(sessionContexts)),
      retry_(acceptor_.get_executor()), context_(context)
{}

void Listener::start()
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void Listener::stop(std::function<void()> closed)
{
    net::dispatch(acceptor_.get_executor(),
                  [self = shared_from_this(), closed = std::move(closed)] {
                      boost::system::error_code ignored;
                      // Closing completes a pending accept with operation_aborted, which ends the
                      // loop; cancelling the timer does the same for a retry still waiting.
                      self->acceptor_.close(ignored);
                      self->retry_.cancel();
                      if (closed)
                          closed();
                  });
}

void Listener::accept()
{
    // The context is picked before a connection comes, as the new socket is created on its
    // executor. With three contexts the turns go 0, 1, 2, 0; a failed accept uses up its turn. The
    // list must not be empty.
    net::io_context& target = *sessionContexts_[next_];
    next_ = (next_ + 1) % sessionContexts_.size();
    acceptor_.async_accept(
        target.get_executor(),
        [self = shared_from_this()](boost::system::error_code error, HttpSession::Socket socket) {
            if (error == net::error::operation_aborted)
                return;
            if (!error) {
                self->admit(std::move(socket));
                // Accepted as the stop came: served all the same, as its client sent a request.
                if (self->acceptor_.is_open())
                    self->accept();
                return;
            }
            // A retry already due when stop() cancelled the timer still calls accept(), on a
            // closed acceptor; that error ends here instead of setting the timer again.
            if (!self->acceptor_.is_open())
                return;
            // Out of descriptors, most likely: tell, and try again in a moment rather than spin.
            LogLine("cannot accept a connection: " + error.message(), LogPriority::Warning);
            self->retry_.expires_after(std::chrono::milliseconds(100));
            self->retry_.async_wait([self](boost::system::error_code waited) {
                if (!waited)
                    self->accept();
            });
        });
}

void Listener::admit(HttpSession::Socket&& socket)
{
    boost::system::error_code gone;
    const auto peer = socket.remote_endpoint(gone);
    if (gone)
        return; // reset before it was taken: the socket closes as it goes
    const net::ip::address address = peer.address();
    // Refused connections are closed at once: accepting and closing keeps the queue of the
    // listening socket moving while those already open go on.
    auto acquired =
        context_.connections.acquire(address, context_.trustedProxies.contains(address));
    // Only counts the outcome; whether the connection goes on is decided by the slot below.
    switch (acquired.admission) {
    case ConnectionSlots::Admission::ClientFull:
        context_.metrics.countRefusedConnection(ConnectionRefusal::PerClient);
        break;
    case ConnectionSlots::Admission::Full:
        context_.metrics.countRefusedConnection(ConnectionRefusal::Full);
        break;
    case ConnectionSlots::Admission::AdmittedMakingRoom:
        context_.metrics.countEvictedConnection();
        break;
    case ConnectionSlots::Admission::Admitted:
        break;
    }
    if (!acquired.slot) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    std::make_shared<HttpSession>(std::move(socket), std::move(*acquired.slot), address, context_)
        ->start();
}

} // namespace Share
