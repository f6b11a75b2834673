#pragma once

#include "RawServer.h"

#include <mutex>
#include <string>
#include <vector>

// A forward proxy that answers every request itself and remembers the request lines.
class RecordingProxy
{
public:
    RecordingProxy()
        : server_([this](RawSocket client, const std::atomic<bool>&) {
              const std::string request = RawServer::ReadRequest(client);
              {
                  std::lock_guard lock(mutex_);
                  lines_.push_back(request.substr(0, request.find("\r\n")));
              }
              const std::string body = "<title>经代理</title>";
              RawServer::SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html; "
                                         "charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
          })
    {}

    int port() const { return server_.port(); }

    std::vector<std::string> RequestLines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    RawServer server_;
};
