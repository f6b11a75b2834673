/*
 * Builds the policy from the page's own text: SourcesOf finds each inline element, Sha256Source
 * hashes what lies between its tags, and ContentSecurityPolicyFor joins the results into
 * directives. The page must be final when it is passed in, since a later change inside an element
 * makes its hash stop matching.
 */
#include "ContentSecurityPolicy.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace Share {

namespace {

std::string Base64(const unsigned char* bytes, std::size_t size)
{
    static constexpr std::string_view Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make 24 bits, read as four 6-bit indexes. A lone byte 0x61 gives indexes 24 and
    // 16, then padding: "YQ==".
    for (std::size_t at = 0; at < size; at += 3) {
        const std::size_t left = size - at;
        const unsigned value = (bytes[at] << 16) | (left > 1 ? bytes[at + 1] << 8 : 0) |
                               (left > 2 ? bytes[at + 2] : 0);
        out += Alphabet[(value >> 18) & 63];
        out += Alphabet[(value >> 12) & 63];
        out += left > 1 ? Alphabet[(value >> 6) & 63] : '=';
        out += left > 2 ? Alphabet[value & 63] : '=';
    }
    return out;
}

// The 'sha256-...' sources of every `<tag>...</tag>` in `html`, each followed by a space.
std::string SourcesOf(std::string_view html, std::string_view tag)
{
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    std::string sources;
    std::size_t at = 0;
    while ((at = html.find(open, at)) != std::string_view::npos) {
        const std::size_t start = at + open.size();
        const std::size_t end = html.find(close, start);
        if (end == std::string_view::npos)
            break;
        // The text is hashed exactly as it stands, whitespace included, because the browser does
        // the same. The space goes before each source, so the list can directly follow the
        // directive's name.
        sources += " '" + Sha256Source(html.substr(start, end - start)) + "'";
        at = end + close.size();
    }
    return sources;
}

} // namespace

std::string Sha256Source(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return "sha256-" + Base64(digest.data(), size);
}

std::string ContentSecurityPolicyFor(std::string_view html)
{
    std::string policy = "default-src 'none';";
    // With no such element the directive is left out, and default-src 'none' covers it.
    if (const std::string styles = SourcesOf(html, "style"); !styles.empty())
        policy += " style-src" + styles + ";";
    if (const std::string scripts = SourcesOf(html, "script"); !scripts.empty())
        policy += " script-src" + scripts + ";";
    // These three do not fall back to default-src, so they have to be spelled out.
    policy += " frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
    return policy;
}

} // namespace Share
