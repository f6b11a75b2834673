#pragma once

// The Content-Security-Policy of a page the service writes: nothing may load or run but the
// page's own inline style and script, named by their SHA-256, and no other site may frame it
// (a short link's page framed under a stranger's is a clickjacking trap). A link or title that
// slipped past the escaping still runs nothing.

#include <string>
#include <string_view>

namespace Share {

// The header's value for `html`: each <style> and <script> element in it, written without
// attributes as the service's pages write them, allowed by its hash; nothing else. For
// example "default-src 'none'; style-src 'sha256-...'; frame-ancestors 'none'; base-uri
// 'none'; form-action 'none'".
std::string ContentSecurityPolicyFor(std::string_view html);

// "sha256-" and the base64 of the SHA-256 of `text`, as a policy names an inline element.
std::string Sha256Source(std::string_view text);

} // namespace Share
