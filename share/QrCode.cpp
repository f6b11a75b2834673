#include "QrCode.h"

#include <qrencode.h>

#include <memory>

namespace Share {

namespace {

struct QrCodeFree
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// The blank border that readers need around the code, in modules.
constexpr int QuietZone = 4;
constexpr int PixelsPerModule = 4;

} // namespace

std::string QrCodeSvg(std::string_view text)
{
    const std::string terminated(text);
    // Level M: a short link is short, and a code that survives some smudging costs little.
    const std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M));
    if (!code)
        return {};
    const int modules = code->width + 2 * QuietZone;
    const std::string side = std::to_string(modules);
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + ' ' + side +
        "\" width=\"" + std::to_string(modules * PixelsPerModule) + "\" height=\"" +
        std::to_string(modules * PixelsPerModule) +
        "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"二维码\">"
        "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // One rectangle for each run of dark modules in a row; the lowest bit of a module says dark.
    const auto dark = [&code](int x, int y) { return (code->data[y * code->width + x] & 1) != 0; };
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width;) {
            if (!dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < code->width && dark(x, y))
                ++x;
            const std::string run = std::to_string(x - start);
            svg += 'M' + std::to_string(start + QuietZone) + ' ' + std::to_string(y + QuietZone) +
                   'h' + run + "v1h-" + run + 'z';
        }
    }
    svg += "\"/></svg>";
    return svg;
}

} // namespace Share
