#pragma once

// A TCP server on 127.0.0.1 at a free port that hands each connection to a handler, for faults
// an HTTP library will not produce on purpose (silence, dripping, resets). Connections are
// served one at a time on one thread; handlers must end by themselves or when `stopping` is set.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
using RawSocket = SOCKET;
constexpr RawSocket NoSocket = INVALID_SOCKET;
using socklen_t = int;
constexpr int MSG_NOSIGNAL = 0; // Windows raises no signal on a closed connection
inline int poll(pollfd* sockets, unsigned long count, int timeout)
{
    return WSAPoll(sockets, count, timeout);
}
inline void CloseSocket(RawSocket socket)
{
    closesocket(socket);
}
#else
using RawSocket = int;
constexpr RawSocket NoSocket = -1;
inline void CloseSocket(RawSocket socket)
{
    close(socket);
}
#endif

class RawServer
{
public:
    using Handler = std::function<void(RawSocket client, const std::atomic<bool>& stopping)>;

    explicit RawServer(Handler handler) : handler_(std::move(handler))
    {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener_ == NoSocket ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~RawServer()
    {
        stopping_ = true;
        thread_.join();
        CloseSocket(listener_);
#ifdef _WIN32
        WSACleanup();
#endif
    }

    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const
    {
        return port_;
    }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    static bool SendAll(RawSocket client, std::string_view data)
    {
        while (!data.empty()) {
            const auto sent =
                send(client, data.data(), static_cast<int>(data.size()), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Makes the coming close reset the connection (RST) instead of ending it in order.
    static void ResetOnClose(RawSocket client)
    {
        const linger abort{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof abort);
    }

    // Reads the request head (up to the empty line), giving up after a few seconds.
    static std::string ReadRequest(RawSocket client)
    {
        std::string request;
        char buffer[4096];
        for (int waits = 0; waits < 50 && request.find("\r\n\r\n") == std::string::npos;) {
            pollfd ready{client, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                ++waits;
                continue;
            }
            const auto got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        return request;
    }

    // Reads the request and answers nothing, until the client hangs up or the server stops (at
    // most a minute): a server that has stalled.
    static void HoldSilently(RawSocket client, const std::atomic<bool>& stopping)
    {
        ReadRequest(client);
        char byte;
        for (int waits = 0; waits < 1200 && !stopping; ++waits) {
            pollfd ready{client, POLLIN, 0};
            if (poll(&ready, 1, 50) > 0 && recv(client, &byte, 1, 0) <= 0)
                return;
        }
    }

    // Sleeps for `duration`, or less when the server stops.
    static void Wait(const std::atomic<bool>& stopping, std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (!stopping && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    void Serve()
    {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const RawSocket client = accept(listener_, nullptr, nullptr);
            if (client == NoSocket)
                continue;
            handler_(client, stopping_);
            CloseSocket(client);
        }
    }

    Handler handler_;
    RawSocket listener_ = NoSocket;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};
