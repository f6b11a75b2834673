#pragma once

// A service started for one test on 127.0.0.1 at a port of its choosing, with its store in a
// fresh folder or the store given, and a client for it.

#include "ServiceProcess.h"
#include "TempFolder.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

class RunningService
{
public:
    explicit RunningService(std::vector<std::string> options = {})
        : store_("sqlite:" + database().string()), options_(std::move(options))
    {
        Start();
    }

    // A service on `store` (as --database takes it), which other services may share; with its
    // standard error named as the journal's when `journalStream`, so its lines carry priorities.
    RunningService(std::string store, std::vector<std::string> options, bool journalStream = false)
        : store_(std::move(store)), options_(std::move(options)), journalStream_(journalStream)
    {
        Start();
    }

    // Starts the service again on the same store, once the last one has ended.
    void Start()
    {
        std::vector<std::string> arguments{"--listen", "127.0.0.1:0", "--database", store_};
        arguments.insert(arguments.end(), options_.begin(), options_.end());
        process_.reset();
        process_ = std::make_unique<ServiceProcess>(
            ServiceLaunch{.arguments = arguments, .journalStream = journalStream_});
        port_ = process_->WaitForPort();
        if (port_ == 0)
            throw std::runtime_error("the service did not start:\n" + process_->Output());
    }

    std::filesystem::path database() const { return folder_.path() / "links.db"; }
    const TempFolder& folder() const { return folder_; }
    ServiceProcess& process() { return *process_; }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5);
        client.set_read_timeout(20);
        // Paths go out as the tests write them, like the window's; the headers that come back
        // are read decoded, so the Location header is checked raw where its escapes matter.
        client.set_url_encode(false);
        return client;
    }

private:
    TempFolder folder_; // first: the default store is in it
    std::string store_;
    std::vector<std::string> options_;
    bool journalStream_ = false;
    std::unique_ptr<ServiceProcess> process_;
    int port_ = 0;
};
