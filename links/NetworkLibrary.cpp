#include "GetLinks.h"

#include <curl/curl.h>

namespace GetLinks {

// libcurl asks a program with threads to set it up once, before any other thread runs.
NetworkLibrary::NetworkLibrary()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

NetworkLibrary::~NetworkLibrary()
{
    curl_global_cleanup();
}

} // namespace GetLinks
