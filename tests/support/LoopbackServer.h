#pragma once

// An HTTP server on 127.0.0.1 (or another loopback address) at a free port, for tests. Register
// routes on server(), then Start(); the destructor stops it.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

class LoopbackServer
{
public:
    explicit LoopbackServer(std::string address = "127.0.0.1") : address_(std::move(address)) {}
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    ~LoopbackServer()
    {
        if (!thread_.joinable())
            return;
        // stop() only works once the accept loop runs; give it a bounded moment to start.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server_.stop();
        thread_.join();
    }

    httplib::Server& server() { return server_; }

    void Start()
    {
        port_ = server_.bind_to_any_port(address_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }

    int port() const { return port_; }

    std::string Url(const std::string& path) const
    {
        return "http://" + address_ + ":" + std::to_string(port_) + path;
    }

private:
    std::string address_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};
