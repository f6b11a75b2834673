#pragma once

// The service's answers without its sockets or threads: the handler over a real store, with the
// real writer behind creations, fed raw request heads read by Beast's parser as a connection
// reads them, and giving back the bytes a connection would send.

#include "Answer.h"
#include "ClickCounter.h"
#include "ClientAddress.h"
#include "ConnectionSlots.h"
#include "CreationLimits.h"
#include "DeniedHosts.h"
#include "DisabledCodes.h"
#include "LinkPolicy.h"
#include "LinkStore.h"
#include "LinkWriter.h"
#include "Metrics.h"
#include "MissBudget.h"
#include "ShareHandler.h"
#include "ShortCode.h"
#include "StoreHealth.h"
#include "StoreUpkeep.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// How the service in process is set up, as its options would.
struct InProcessSettings
{
    std::vector<std::string> allowedHosts = Share::MarketplaceHosts();
    std::vector<std::string> deniedHosts = Share::DefaultDeniedHosts();
    // As the service started with --public-url https://s.vantrel.example and listening on
    // 127.0.0.1:8080 names itself.
    std::vector<std::string> own = {"s.vantrel.example", "127.0.0.1:8080"};
    std::string publicBase = "https://s.vantrel.example";
    std::size_t maxLinkLength = 4096;
    double createRate = 0; // a minute; 0 for no limit
    double createBurst = 20;
    std::size_t createCeiling = 0; // a minute; 0 for none
    std::vector<std::string> trustedProxies;
    bool missBudget = false; // the service's budget of unknown codes per client
    bool publicStats = true;
    // The clock clicks are counted by; the system's when empty.
    Share::ClickCounter::Now now = {};
};

class ServiceInProcess
{
public:
    // On the store `address` names, as --database takes it.
    explicit ServiceInProcess(const std::string& address, InProcessSettings settings = {})
        : policy_(settings.allowedHosts, settings.deniedHosts, settings.own,
                  settings.maxLinkLength),
          store_(Share::OpenLinkStore(address, Share::NewShortCode,
                                      Share::RecentCodes::DefaultBudget,
                                      std::bind_front(&Share::LinkPolicy::Retaken, &policy_))),
          health_(*store_, [this] { ++stops_; }), connection_(connections_.take()),
          clicks_(metrics_, settings.now
                                ? settings.now
                                : Share::ClickCounter::Now(std::chrono::system_clock::now)),
          upkeep_(
              std::make_unique<Share::StoreUpkeep>(*store_, disabled_, clicks_.counts(), metrics_))
    {
        if (settings.createRate > 0 || settings.createCeiling > 0)
            limits_.emplace(
                Share::NetworkRates::Scaled({settings.createRate, settings.createBurst}),
                settings.createCeiling, 1000);
        if (settings.missBudget)
            misses_.emplace();
        for (const std::string& proxy : settings.trustedProxies) {
            if (!trusted_.add(proxy))
                throw std::invalid_argument("no proxy: " + proxy);
        }
        handler_ = std::make_unique<Share::ShareHandler>(Share::ShareHandler::Parts{
            .policy = policy_,
            .store = *store_,
            .publicBase = settings.publicBase,
            .metrics = metrics_,
            .connections = connections_,
            .creationLimits = limits_ ? &*limits_ : nullptr,
            .trustedProxies = trusted_,
            .disabledCodes = disabled_,
            .clicks = clicks_,
            .publicStats = settings.publicStats,
            .health = health_,
            .version = "0.0-test",
            .missBudget = misses_ ? &*misses_ : nullptr,
        });
        health_.check();
        writer_ = std::make_unique<Share::LinkWriter>(*store_, &health_);
    }

    // The bytes a connection would send for the request head `request` (and whatever body it
    // announces, never read) from `peer`; empty when the head cannot be read.
    std::string Exchange(std::string_view request, std::string_view peer = "127.0.0.1",
                         bool mayStayOpen = true)
    {
        namespace http = boost::beast::http;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(16384);
        parser.body_limit(boost::none);
        boost::beast::error_code error;
        parser.put(boost::asio::buffer(request.data(), request.size()), error);
        if ((error && error != http::error::need_more) || !parser.is_header_done())
            return {};
        Share::Answer answer =
            handler_->handle(parser.get(), {
                                               .peer = boost::asio::ip::make_address(peer),
                                               .bodyFollows = !parser.is_done(),
                                               .mayStayOpen = mayStayOpen,
                                               .started = std::chrono::steady_clock::now(),
                                           });
        // The service asks the store on a thread of its lookups; here, on this one.
        if (const auto* lookup = std::get_if<Share::Lookup>(&answer))
            answer = handler_->lookUp(*lookup);
        if (const auto* redirect = std::get_if<Share::Redirect>(&answer)) {
            std::string head;
            Share::WriteRedirectHead(head, *redirect);
            return head;
        }
        if (const auto* response = std::get_if<Share::Response>(&answer))
            return Bytes(*response);
        const auto& creation = std::get<Share::Creation>(answer);
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        auto kept = promise->get_future();
        writer_->submit(creation.link, [promise](std::optional<std::string> code) {
            promise->set_value(std::move(code));
        });
        if (kept.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("the writer kept no link in 30 s");
        return Bytes(handler_->created(creation, kept.get(), mayStayOpen));
    }

    // A GET of `target` over HTTP/1.1.
    std::string Get(std::string_view target, std::string_view peer = "127.0.0.1",
                    std::string_view headers = "")
    {
        return Exchange("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" +
                            std::string(headers) + "\r\n",
                        peer);
    }

    Share::ServiceMetrics& metrics() { return metrics_; }
    Share::LinkStore& store() { return *store_; }
    // What the upkeep thread does each moment, done now: the store's changes read, the clicks
    // written.
    bool CatchUp() { return upkeep_->catchUp(); }
    // Checked when the service in process starts, and again only when a test asks: what the
    // service's timer would do each second.
    Share::StoreHealth& health() { return health_; }
    // How often the store told the service to stop.
    int stops() const { return stops_; }
    const Share::ShareHandler& handler() const { return *handler_; }

    static std::string Bytes(const Share::Response& response)
    {
        std::ostringstream out;
        out << response;
        return out.str();
    }

private:
    Share::LinkPolicy policy_; // first: the store checks the links it finds by it
    std::unique_ptr<Share::LinkStore> store_;
    std::atomic<int> stops_ = 0;
    Share::StoreHealth health_;
    Share::ServiceMetrics metrics_;
    Share::ConnectionSlots connections_{16};
    // The one connection the gauge at /metrics counts.
    std::optional<Share::ConnectionSlots::Slot> connection_;
    std::optional<Share::CreationLimits> limits_;
    std::optional<Share::MissBudget> misses_;
    Share::TrustedProxies trusted_;
    Share::DisabledCodes disabled_;
    Share::ClickCounter clicks_;
    std::unique_ptr<Share::StoreUpkeep> upkeep_;
    std::unique_ptr<Share::ShareHandler> handler_;
    std::unique_ptr<Share::LinkWriter> writer_; // last: answers what is queued before the rest goes
};
