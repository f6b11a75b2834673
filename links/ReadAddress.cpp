// Reading a typed or redirected address as a browser's address parser does (the URL Standard),
// for http and https, into the address that is requested. libcurl's URL API checks the port,
// drops the default one, removes dot segments and assembles the result; the steps written here
// are the Standard's that it lacks or does otherwise.

#include "ReadAddress.h"

#include "Ascii.h"
#include "Unicode.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace GetLinks {

namespace {

using ByteSet = bool (*)(unsigned char);

// The Standard's percent-encode sets, for bytes of UTF-8.
bool InC0ControlSet(unsigned char c)
{
    return c < 0x20 || c > 0x7E;
}
bool InQuerySet(unsigned char c)
{
    return InC0ControlSet(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool InFragmentSet(unsigned char c)
{
    return InC0ControlSet(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool InSpecialQuerySet(unsigned char c)
{
    return InQuerySet(c) || c == '\'';
}
bool InPathSet(unsigned char c)
{
    return InQuerySet(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool InUserinfoSet(unsigned char c)
{
    return InPathSet(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// Bytes in `set` as "%XX"; an existing "%XX" stays as it is, since '%' is in no set.
void PercentEncode(std::string& out, std::string_view bytes, ByteSet set)
{
    for (const char byte : bytes) {
        if (set(static_cast<unsigned char>(byte)))
            Ascii::AppendPercentEscape(out, static_cast<unsigned char>(byte));
        else
            out += byte;
    }
}

// The forbidden domain code points, within ASCII.
bool IsForbiddenInDomain(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(c) != std::string::npos;
}

// The Standard's IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal. Values
// past 2^32 stop growing; they are refused all the same.
std::optional<std::uint64_t> ParseIpv4Number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = Ascii::HexValue(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = std::min<std::uint64_t>(value * static_cast<unsigned>(radix) + digit, 1ULL << 33);
    }
    return value;
}

// The host's dot-separated labels (an IPv4 address's parts).
std::vector<std::string_view> SplitLabels(std::string_view host)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // One trailing dot is allowed.
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    return parts;
}

// The Standard's "ends in a number": such a host can only be an IPv4 address.
bool EndsInANumber(std::string_view host)
{
    const std::string_view last = SplitLabels(host).back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), Ascii::IsDigit))
        return true;
    return ParseIpv4Number(last).has_value();
}

// The Standard's IPv4 parser, writing the address in dotted decimal; empty when it is invalid.
std::string ParseIpv4Address(std::string_view host)
{
    const auto parts = SplitLabels(host);
    if (parts.size() > 4)
        return {};
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = ParseIpv4Number(part);
        if (!number)
            return {};
        numbers.push_back(*number);
    }
    if (std::any_of(numbers.begin(), numbers.end() - 1, [](std::uint64_t n) { return n > 255; }))
        return {};
    if (numbers.back() >= (1ULL << (8 * (5 - numbers.size()))))
        return {};
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string dotted;
    for (int shift = 24; shift >= 0; shift -= 8) {
        dotted += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            dotted += '.';
    }
    return dotted;
}

// Whether each punycode ("xn--") label of an ASCII domain is one a browser takes: it decodes, what
// it decodes to is valid under UTS 46, and it is the form UTS 46 would write for it.
bool AceLabelsAreValid(std::string_view domain)
{
    for (const std::string_view part : SplitLabels(domain)) {
        if (!part.starts_with("xn--"))
            continue;
        const std::string label(part);
        char* written = nullptr;
        const bool valid =
            idn2_to_ascii_8z(label.c_str(), &written, IDN2_NONTRANSITIONAL) == IDN2_OK &&
            label == written;
        idn2_free(written);
        if (!valid)
            return false;
    }
    return true;
}

// The Standard's host parser for http and https; empty when the host is refused. An IPv6
// address is left to libcurl to check. `international` tells whether the name, once its percent
// escapes are decoded, was beyond ASCII.
std::string ReadHost(std::string_view text, bool& international)
{
    if (text.empty())
        return {};
    if (text.front() == '[') {
        // The Standard's IPv6 parser takes hex digits, colons and an IPv4 tail, and no zone;
        // libcurl checks the rest of the form.
        const std::string_view address = text.substr(1, text.size() - 1 - (text.back() == ']'));
        if (text.size() < 2 || text.back() != ']' ||
            address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return {};
        return std::string(text);
    }
    const std::string domain = Ascii::PercentDecode(text);
    if (!Unicode::IsValidUtf8(domain))
        return {};
    std::string ascii;
    if (std::all_of(domain.begin(), domain.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::transform(domain.begin(), domain.end(), std::back_inserter(ascii),
                       Ascii::ToLower<char>);
        if (!AceLabelsAreValid(ascii))
            return {};
    } else {
        international = true;
        // An international name goes out in its ASCII (punycode) form, mapped as UTS 46 does
        // (case, full-width forms) without its transitional mappings.
        char* converted = nullptr;
        if (idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) !=
            IDN2_OK)
            return {};
        ascii = converted;
        idn2_free(converted);
    }
    if (ascii.empty() || std::any_of(ascii.begin(), ascii.end(), IsForbiddenInDomain))
        return {};
    return EndsInANumber(ascii) ? ParseIpv4Address(ascii) : ascii;
}

bool IsSingleDot(std::string_view segment)
{
    return segment == "." || Ascii::EqualsNoCase(segment, "%2e");
}

bool IsDoubleDot(std::string_view segment)
{
    return segment == ".." || Ascii::EqualsNoCase(segment, ".%2e") ||
           Ascii::EqualsNoCase(segment, "%2e.") || Ascii::EqualsNoCase(segment, "%2e%2e");
}

// The path, its segments percent-encoded. Dot segments written as "%2e" are written as dots,
// which libcurl then resolves with the others.
std::string ReadPath(std::string_view text)
{
    std::string path;
    std::size_t start = 0;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\'))
        start = 1;
    while (true) {
        const auto end = text.find_first_of("/\\", start);
        const std::string_view segment = text.substr(start, end - start);
        path += '/';
        if (IsDoubleDot(segment))
            path += "..";
        else if (IsSingleDot(segment))
            path += '.';
        else
            PercentEncode(path, segment, InPathSet);
        if (end == std::string_view::npos)
            return path;
        start = end + 1;
    }
}

using ParsedUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of the address libcurl holds; nullopt when it has none.
std::optional<std::string> PartOf(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

} // namespace

std::string ReadAddress(std::string_view address)
{
    return ParseAddress(address).url;
}

std::string WithFragment(const ParsedAddress& parsed)
{
    if (parsed.url.empty() || !parsed.fragment)
        return parsed.url;
    return parsed.url + "#" + *parsed.fragment;
}

ParsedAddress ParseAddress(std::string_view address)
{
    ParsedAddress parsed;
    // Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
    const auto isControlOrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!address.empty() && isControlOrSpace(address.front()))
        address.remove_prefix(1);
    while (!address.empty() && isControlOrSpace(address.back()))
        address.remove_suffix(1);
    parsed.controlsWithin = std::any_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    std::string input;
    std::copy_if(address.begin(), address.end(), std::back_inserter(input),
                 [](char c) { return c != '\t' && c != '\n' && c != '\r'; });

    // The scheme: a letter, then letters, digits, '+', '-' or '.', then ':'. Only http and https
    // are fetched; an address without a scheme is not guessed at.
    std::size_t colon = 0;
    while (colon < input.size() &&
           (Ascii::IsAlpha(input[colon]) ||
            (colon > 0 && (Ascii::IsDigit(input[colon]) ||
                           std::string_view("+-.").find(input[colon]) != std::string::npos))))
        ++colon;
    if (colon == 0 || colon == input.size() || input[colon] != ':') {
        parsed.failure = AddressFailure::NoScheme;
        return parsed;
    }
    std::string scheme;
    std::transform(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(colon),
                   std::back_inserter(scheme), Ascii::ToLower<char>);
    if (scheme != "http" && scheme != "https") {
        parsed.failure = AddressFailure::OtherScheme;
        return parsed;
    }

    // Any number of slashes or backslashes may follow the scheme; the authority runs to the
    // next slash, backslash, '?' or '#'.
    const std::string_view rest = std::string_view(input).substr(colon + 1);
    const auto authorityStart = std::min(rest.find_first_not_of("/\\"), rest.size());
    const auto authorityEnd = std::min(rest.find_first_of("/\\?#", authorityStart), rest.size());
    std::string_view authority = rest.substr(authorityStart, authorityEnd - authorityStart);
    std::string_view tail = rest.substr(authorityEnd);
    // The fragment is kept apart: it is never sent.
    std::optional<std::string> fragment;
    if (const auto hash = tail.find('#'); hash != std::string_view::npos) {
        fragment.emplace();
        PercentEncode(*fragment, tail.substr(hash + 1), InFragmentSet);
        tail = tail.substr(0, hash);
    }
    const auto questionMark = tail.find('?');
    const std::string_view pathText = tail.substr(0, questionMark);

    std::string url = scheme + "://";
    // Credentials end at the last '@'.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const auto separator = userinfo.find(':');
        PercentEncode(url, userinfo.substr(0, separator), InUserinfoSet);
        if (separator != std::string_view::npos) {
            url += ':';
            PercentEncode(url, userinfo.substr(separator + 1), InUserinfoSet);
        }
        url += '@';
        authority.remove_prefix(at + 1);
        parsed.hasCredentials = true;
    }
    const auto portColon =
        authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
    const std::string host = ReadHost(authority.substr(0, portColon), parsed.internationalHost);
    if (host.empty()) {
        parsed.failure = AddressFailure::BadHost;
        return parsed;
    }
    url += host;
    if (portColon != std::string_view::npos)
        url += authority.substr(portColon); // libcurl checks the port
    url += ReadPath(pathText);
    if (questionMark != std::string_view::npos) {
        url += '?';
        PercentEncode(url, tail.substr(questionMark + 1), InSpecialQuerySet);
    }

    // Parsed once; every part is read from the one handle, in the form the request names it.
    const ParsedUrl checked(curl_url(), &curl_url_cleanup);
    if (!checked || curl_url_set(checked.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        parsed.failure = AddressFailure::BadForm;
        return parsed;
    }
    auto serialised = PartOf(checked.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    auto askedHost = PartOf(checked.get(), CURLUPART_HOST);
    auto path = PartOf(checked.get(), CURLUPART_PATH);
    const auto port = PartOf(checked.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::uint16_t portNumber = 0;
    if (!serialised || !askedHost || !path || !port ||
        std::from_chars(port->data(), port->data() + port->size(), portNumber).ec != std::errc()) {
        parsed.failure = AddressFailure::BadForm;
        return parsed;
    }
    parsed.url = std::move(*serialised);
    parsed.scheme = std::move(scheme);
    parsed.host = std::move(*askedHost);
    parsed.port = portNumber;
    parsed.path = std::move(*path);
    // libcurl writes no '?' for an empty query, so the address requested has none.
    if (auto query = PartOf(checked.get(), CURLUPART_QUERY); query && !query->empty())
        parsed.query = std::move(*query);
    parsed.fragment = std::move(fragment);
    return parsed;
}

} // namespace GetLinks
