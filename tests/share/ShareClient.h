#pragma once

// What the tests send to the service and read back: the request the window sends, the short link
// in the page, and raw exchanges over a plain socket for what an HTTP library will not send or
// would tidy up on reading.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

// A query value as the window writes it: letters, digits and "-._" as they are, a space as '+',
// every other byte as "%XX".
inline std::string FormEncode(std::string_view value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += Digits[byte >> 4];
            encoded += Digits[byte & 0xF];
        }
    }
    return encoded;
}

// The window's request to shorten `link`.
inline std::string ShortenPath(std::string_view link)
{
    return "/index.php?c=share&a=index&title=&url=" + FormEncode(link);
}

// The short link in a page: the value of the one element the window reads, written exactly so;
// nullopt when the page has none, or more than one.
inline std::optional<std::string> ShortUrlOf(const std::string& page)
{
    static const std::regex Element(R"re(<input type="text" name="shorturl" value="([^"]*)"/>)re");
    std::smatch match;
    if (!std::regex_search(page, match, Element))
        return std::nullopt;
    if (page.find("name=\"shorturl\"",
                  static_cast<std::size_t>(match.position(0) + match.length(0))) !=
        std::string::npos)
        return std::nullopt;
    return match[1].str();
}

// The code at the end of a short link under `base`: seven letters and digits; empty when the link
// is none, or not under `base`.
inline std::string CodeOf(const std::optional<std::string>& shortUrl, const std::string& base)
{
    static const std::regex Code("[0-9A-Za-z]{7}");
    if (!shortUrl || !shortUrl->starts_with(base + "/"))
        return {};
    const std::string code = shortUrl->substr(base.size() + 1);
    return std::regex_match(code, Code) ? code : std::string();
}

// Whether `response` holds a whole answer: its head and as much body as its Content-Length says.
inline bool IsWholeResponse(const std::string& response)
{
    const auto headEnd = response.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    static const std::regex Length("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
    std::smatch match;
    const std::string head = response.substr(0, headEnd + 2);
    const std::size_t length = std::regex_search(head, match, Length) ? std::stoul(match[1]) : 0;
    return response.size() >= headEnd + 4 + length;
}

// A plain TCP connection to 127.0.0.1:port that sends bytes exactly as given; from `from` (another
// loopback address, such as 127.0.0.2, for a client of its own) when given.
class RawConnection
{
public:
    explicit RawConnection(int port, const char* from = nullptr)
        : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from, &source.sin_addr);
            if (bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
                return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(socket_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return socket_; }

    // A refused request may be answered before all of it is sent; what the service never reads
    // is no fault of the test.
    void Send(std::string_view bytes)
    {
        for (std::size_t sent = 0; connected_ && sent < bytes.size();) {
            const ssize_t wrote =
                send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    // Tells the service nothing more comes: the end of the stream after what was sent.
    void FinishSending() { shutdown(socket_, SHUT_WR); }

    // One answer, or what came before the service closed or `limit` passed.
    std::string ReadResponse(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::string response;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char chunk[4096];
        while (connected_ && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{socket_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            response.append(chunk, static_cast<std::size_t>(got));
            if (IsWholeResponse(response))
                break;
        }
        return response;
    }

    // Whether the service closes the connection within `limit`, sending nothing more.
    bool ClosedWithin(std::chrono::milliseconds limit)
    {
        pollfd ready{socket_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
            return false;
        char byte;
        const ssize_t got = recv(socket_, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

private:
    int socket_;
    bool connected_ = false;
};

// Sends `request` on a connection of its own and reads one answer: the bytes exactly as they
// came.
inline std::string RawExchange(int port, std::string_view request,
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    RawConnection connection(port);
    connection.Send(request);
    return connection.ReadResponse(limit);
}

// The status code of a raw response (HTTP/1.1 or 1.0); 0 when there is none.
inline int StatusOf(std::string_view response)
{
    if (!(response.starts_with("HTTP/1.1 ") || response.starts_with("HTTP/1.0 ")) ||
        response.size() < 12)
        return 0;
    return std::stoi(std::string(response.substr(9, 3)));
}

// The head of a raw response, up to and with the line break that ends its last field.
inline std::string_view HeadOf(std::string_view response)
{
    return response.substr(0, response.find("\r\n\r\n") + 2);
}

// The body of a raw response: what follows its head.
inline std::string BodyOf(std::string_view response)
{
    const auto end = response.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(response.substr(end + 4));
}
