#include "GetLinks.h"

#include "FindProxies.h"
#include "ReadAddress.h"
#include "Unicode.h"

#include <curl/curl.h>

#include <memory>

namespace GetLinks {

FetchWarmUp::FetchWarmUp(std::string address)
    : thread_([this, address = std::move(address)] {
          // Nothing here is kept; what counts is what the first fetch then finds set up.
          FindProxies(address, std::chrono::steady_clock::now() + ProxyLookupTimeout,
                      &cancellation_);
          ReadAddress(address);
          {
              const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> transfers(
                  curl_multi_init(), &curl_multi_cleanup);
              const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> request(curl_easy_init(),
                                                                                &curl_easy_cleanup);
              if (request)
                  curl_easy_setopt(request.get(), CURLOPT_COOKIEFILE, ""); // the cookie engine
          }
          readyLinks();
      })
{}

FetchWarmUp::~FetchWarmUp()
{
    {
        const std::lock_guard lock(mutex_);
        cancellation_.cancel();
    }
    linkGiven_.notify_one();
    thread_.join();
}

void FetchWarmUp::readyFor(std::u16string_view link)
{
    {
        const std::lock_guard lock(mutex_);
        nextLink_ = std::u16string(link);
    }
    linkGiven_.notify_one();
}

void FetchWarmUp::readyLinks()
{
    for (;;) {
        std::u16string link;
        {
            std::unique_lock lock(mutex_);
            linkGiven_.wait(lock, [this] { return nextLink_ || cancellation_.cancelled(); });
            if (cancellation_.cancelled())
                return;
            link = std::move(*nextLink_);
            nextLink_.reset();
        }
        try {
            // Read as a fetch reads it; a link that would not be fetched is not looked up.
            const ParsedAddress parsed = ParseAddress(Unicode::ToUtf8(link));
            if (!parsed.url.empty() && !parsed.hasCredentials)
                ReadyProxies(parsed.url, std::chrono::steady_clock::now() + ProxyLookupTimeout,
                             &cancellation_);
        } catch (const std::exception&) {
            // Out of memory: the fetch will look up for itself.
        }
    }
}

} // namespace GetLinks
