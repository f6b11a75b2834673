#pragma once

// A name server on 127.0.0.1:53 that answers every question "no such name", for a test run in a
// network namespace of its own (tests/with-test-dns), whose resolv.conf names 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

class NoSuchNameServer
{
public:
    NoSuchNameServer()
    {
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(53);
        bound_ = socket_ >= 0 &&
                 bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (bound_)
            thread_ = std::thread([this] { Serve(); });
    }

    ~NoSuchNameServer()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (socket_ >= 0)
            close(socket_);
    }

    NoSuchNameServer(const NoSuchNameServer&) = delete;
    NoSuchNameServer& operator=(const NoSuchNameServer&) = delete;

    // False outside a namespace of its own, where port 53 is not ours to take.
    bool Bound() const { return bound_; }

private:
    void Serve()
    {
        unsigned char packet[512];
        while (!stopping_) {
            pollfd ready{socket_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t got = recvfrom(socket_, packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            // The header and the question, whose name runs in labels to a zero byte.
            std::size_t end = 12;
            while (got > 0 && end < static_cast<std::size_t>(got) && packet[end] != 0)
                end += packet[end] + 1u;
            end += 5; // the zero byte, type and class
            if (got < 12 || end > static_cast<std::size_t>(got))
                continue;
            packet[2] = 0x81; // an answer, recursion was desired
            packet[3] = 0x83; // recursion available, "no such name"
            for (int count = 6; count < 12; ++count)
                packet[count] = 0; // no answers, authorities or additions
            sendto(socket_, packet, end, 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }

    int socket_ = -1;
    bool bound_ = false;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};
