#include "NestedRedirect.h"

#include "ReadAddress.h"

#include <array>

namespace Share {

namespace {

constexpr int MostDecodings = 4;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

// As a browser's address parser sees the text: without tabs and line breaks, '\' as '/'.
std::string AsBrowserReads(std::string_view text)
{
    std::string read;
    read.reserve(text.size());
    for (const char c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        read += c == '\\' ? '/' : c;
    }
    return read;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view lower)
{
    if (text.size() < lower.size())
        return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (Lower(text[i]) != lower[i])
            return false;
    }
    return true;
}

bool IsSchemeCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Where a value starts: a browser given the text from there would read "//host" as a host.
bool StartsValue(std::string_view text, std::size_t at)
{
    std::size_t before = at;
    // Spaces and controls in front are dropped by the parser that would read the value.
    while (before > 0 && static_cast<unsigned char>(text[before - 1]) <= 0x20)
        --before;
    if (before == 0)
        return true;
    const char c = text[before - 1];
    return c == '=' || c == '&' || c == '?' || c == '#' || c == ';' || c == ',';
}

// Whether `c` can be in an authority: what HostFrom stops at cannot.
bool IsAuthorityCharacter(char c)
{
    return c != '/' && c != '?' && c != '#' && c != '&' && c != '"' && c != '\'' && c != '<' &&
           c != '>' && static_cast<unsigned char>(c) > 0x20;
}

// The host a browser reads from the authority that starts at `at` (after "//" or "scheme:"),
// as ReadAddress gives it; empty when it reads none.
std::string HostFrom(std::string_view text, std::size_t at, std::string_view scheme)
{
    std::size_t end = at;
    while (end < text.size() && IsAuthorityCharacter(text[end]))
        ++end;
    const std::string address =
        std::string(scheme) + "://" + std::string(text.substr(at, end - at)) + "/";
    std::string host = GetLinks::ParseAddress(address).host;
    if (host.ends_with('.'))
        host.pop_back();
    return host;
}

// The first address in `text` whose host is not allowed; `unreadable` set when an address's
// host could not be read.
std::optional<std::string> FindIn(std::string_view text, const HostAllowed& allowed,
                                  bool& unreadable)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string_view scheme;
        std::size_t authority = 0;
        if ((StartsWithNoCase(text.substr(at), "https:") ||
             StartsWithNoCase(text.substr(at), "http:")) &&
            (at == 0 || !IsSchemeCharacter(text[at - 1]))) {
            scheme = Lower(text[at + 4]) == 's' ? "https" : "http";
            authority = at + scheme.size() + 1;
        } else if (text[at] == '/' && at + 1 < text.size() && text[at + 1] == '/' &&
                   StartsValue(text, at)) {
            scheme = "https";
            authority = at;
        } else {
            continue;
        }
        while (authority < text.size() && text[authority] == '/')
            ++authority;
        // "http:" with nothing after it names no other place: a word, not an address.
        if (authority == text.size() || !IsAuthorityCharacter(text[authority]))
            continue;
        const std::string host = HostFrom(text, authority, scheme);
        if (host.empty())
            unreadable = true;
        else if (!allowed(host))
            return host;
        at = authority;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> FindNestedRedirect(std::string_view query, std::string_view fragment,
                                              const HostAllowed& allowed)
{
    for (const std::string_view part : std::array{query, fragment}) {
        std::string text(part);
        // An address unreadable as it stands may read once decoded ("https:%2F%2Fhost"); only
        // one still unreadable when decoding changes nothing more is taken as such.
        bool unreadable = false;
        for (int decodings = 0; decodings <= MostDecodings; ++decodings) {
            unreadable = false;
            if (auto found = FindIn(AsBrowserReads(text), allowed, unreadable))
                return found;
            std::string decoded = PercentDecoded(text);
            if (decoded == text)
                break;
            text = std::move(decoded);
        }
        if (unreadable)
            return std::string();
    }
    return std::nullopt;
}

} // namespace Share
