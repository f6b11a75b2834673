#pragma once

// Host patterns that mean what they say, for --allow-host and --deny-host. A pattern names a
// domain and everything under it, so one that is a public suffix ("com", "com.cn", "github.io")
// would name every stranger's domain under it, and is refused; so is one with an empty label,
// which matches no host. A leading dot (nginx's ".taobao.com") and a trailing one (the root's)
// name the same host as without.

#include <libpsl.h>

#include <memory>
#include <string>
#include <string_view>

namespace Share {

// The Public Suffix List through libpsl: the newest of the list Debian's publicsuffix package
// installs and the one built into the library.
class PublicSuffixes
{
public:
    // Throws std::runtime_error when there is no list at all.
    PublicSuffixes();

    // Whether `host` (lower case, punycode) is a suffix under which anyone may register, by the
    // list's ICANN and private rules and its "*" rule (an unknown top-level name is one).
    bool isPublicSuffix(std::string_view host) const;

private:
    struct Free
    {
        void operator()(psl_ctx_t* context) const { psl_free(context); }
    };

    std::unique_ptr<psl_ctx_t, Free> latest_; // null when only the built-in list is there
    const psl_ctx_t* list_;                   // latest_, or the built-in list
};

enum class HostPatternUse
{
    Allow, // --allow-host: "*" allows any host
    Deny,  // --deny-host
};

struct HostPatternReading
{
    std::string pattern; // "*" or a host as links' hosts are compared: lower case, punycode
    std::string problem; // why it is refused, for the operator, naming the option; else empty
};

// The pattern `text` names as an option `use` takes it, or why it is refused.
HostPatternReading ReadHostPatternOption(std::string_view text, HostPatternUse use,
                                         const PublicSuffixes& suffixes);

// Whether `host` (as a link's host is compared) is `pattern` or under it, at a label boundary.
// "*" covers every host; a domain pattern never covers an address.
bool HostIsUnder(std::string_view host, std::string_view pattern);

} // namespace Share
