#pragma once

// The yardstick of the fetch rows: one bare libcurl transfer into a buffer, with nothing set
// but the address.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace BareTransfer {

inline std::size_t Append(char* data, std::size_t size, std::size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The body at `url`, as far as it came.
inline std::string Fetch(const std::string& url)
{
    std::string body;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     &curl_easy_cleanup);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_perform(handle.get());
    return body;
}

} // namespace BareTransfer
