#pragma once

// A QR code as an SVG image to put inline in a page.

#include <string>
#include <string_view>

namespace Share {

// An <svg> element showing `text` as a QR code; empty when the text is too long for one.
std::string QrCodeSvg(std::string_view text);

} // namespace Share
