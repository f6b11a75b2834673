#pragma once

// The pages the service answers with, for a person reading Chinese. The page of a new short link
// also holds it in the one element the window reads: <input ... name="shorturl" value="..."/>.

#include "LinkPolicy.h"

#include <string>
#include <string_view>

namespace Share {

std::string EscapeHtml(std::string_view text);

// The short link, where it leads, its QR code and a button that copies it.
std::string ShortLinkPage(std::string_view shortUrl, std::string_view link);

// Why the link was not shortened; the reason's name is in the page for machines too.
std::string RefusalPage(Refusal refusal);

std::string NotFoundPage();

// A short page for any other status the service answers with.
std::string StatusPage(unsigned status);

// /healthz's 503: the status page with why the store cannot keep new links, for the operator.
std::string UnhealthyPage(std::string_view problem);

} // namespace Share
