#pragma once

// The marketplace's login and slider-verification pages, which it serves in place of a shop or
// product page to a client without a session: their title is not the product's.

#include <string_view>

namespace GetLinks {

struct LoginWall
{
    std::string_view host; // the host, or with `subdomains` the domain and its subdomains
    bool subdomains = false;
    std::string_view pathPrefix; // empty: every path
};

inline constexpr LoginWall LoginWalls[] = {
    {"login.taobao.com", false, ""},
    {"login.m.taobao.com", false, ""},
    {"login.tmall.com", false, ""},
    // The slider check, on whichever of the marketplace's hosts was asked.
    {"taobao.com", true, "/_____tmd_____/"},
    {"tmall.com", true, "/_____tmd_____/"},
};

// Whether `url`, an address as ReadAddress writes it, is one of those pages.
bool IsLoginWall(std::string_view url);

} // namespace GetLinks
