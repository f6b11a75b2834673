#include "GetLinks.h"

#include "FindProxies.h"
#include "ReadAddress.h"

#include <curl/curl.h>

#include <memory>

namespace GetLinks {

FetchWarmUp::FetchWarmUp(std::string address)
    : thread_([this, address = std::move(address)] {
          // Nothing here is kept; what counts is what the first fetch then finds set up.
          FindProxies(address, std::chrono::steady_clock::now() + ProxyLookupTimeout,
                      &cancellation_);
          ReadAddress(address);
          const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> transfers(
              curl_multi_init(), &curl_multi_cleanup);
          const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> request(curl_easy_init(),
                                                                            &curl_easy_cleanup);
          if (request)
              curl_easy_setopt(request.get(), CURLOPT_COOKIEFILE, ""); // the cookie engine
      })
{}

FetchWarmUp::~FetchWarmUp()
{
    cancellation_.cancel();
    thread_.join();
}

} // namespace GetLinks
