#pragma once

// A name server on 127.0.0.1:53 that answers every question "no such name", for a test run in a
// network namespace of its own (tests/with-test-dns), whose resolv.conf names 127.0.0.1; but for
// the names it is given, which it answers with 127.0.0.1, so a test can serve a real host name.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class NoSuchNameServer
{
public:
    explicit NoSuchNameServer(std::vector<std::string> loopbackNames = {})
        : loopbackNames_(std::move(loopbackNames))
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
        unsigned char packet[512 + 16];
        while (!stopping_) {
            pollfd ready{socket_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t got = recvfrom(socket_, packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (got > 512)
                continue;
            // The header and the question, whose name runs in labels to a zero byte.
            std::size_t end = 12;
            std::string name;
            while (got > 0 && end < static_cast<std::size_t>(got) && packet[end] != 0) {
                for (std::size_t i = end + 1; i <= end + packet[end] && i < sizeof packet; ++i)
                    name += static_cast<char>(std::tolower(packet[i]));
                end += packet[end] + 1u;
                if (end < static_cast<std::size_t>(got) && packet[end] != 0)
                    name += '.';
            }
            end += 5; // the zero byte, type and class
            if (got < 12 || end > static_cast<std::size_t>(got))
                continue;
            const bool known = std::find(loopbackNames_.begin(), loopbackNames_.end(), name) !=
                               loopbackNames_.end();
            const bool addressAsked = packet[end - 4] == 0 && packet[end - 3] == 1; // type A
            packet[2] = 0x81;                // an answer, recursion was desired
            packet[3] = known ? 0x80 : 0x83; // recursion available; found, or "no such name"
            for (int count = 6; count < 12; ++count)
                packet[count] = 0; // no answers, authorities or additions
            if (known && addressAsked) {
                packet[7] = 1; // one answer: the question's name, A, IN, 60 s, 127.0.0.1
                const unsigned char answer[] = {0xC0, 12, 0, 1, 0,   1, 0, 0,
                                                0,    60, 0, 4, 127, 0, 0, 1};
                std::copy(std::begin(answer), std::end(answer), packet + end);
                end += sizeof answer;
            }
            sendto(socket_, packet, end, 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }

    std::vector<std::string> loopbackNames_;
    int socket_ = -1;
    bool bound_ = false;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};
