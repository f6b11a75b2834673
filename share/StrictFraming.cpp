/*
 * Finds folded header lines in the raw bytes of a request's head and names the framing fault a
 * request has. HeadFolding is a small state machine whose place survives between calls, so a head
 * may be split at any byte. FramingFaultOf joins its finding with the parsed fields.
 */
#include "StrictFraming.h"

#include <cstring>

namespace Share {

std::size_t HeadFolding::feed(std::string_view bytes)
{
    std::size_t used = 0;
    while (used < bytes.size() && place_ != Place::Ended) {
        // Within a line only its end matters: found at once rather than byte by byte, as every
        // request's head passes here.
        if (place_ == Place::InLine) {
            // Without a newline the whole piece lies within the line, and the next piece goes on
            // from there.
            const void* end = std::memchr(bytes.data() + used, '\n', bytes.size() - used);
            if (!end)
                return bytes.size();
            used = static_cast<std::size_t>(static_cast<const char*>(end) - bytes.data()) + 1;
            place_ = Place::LineBegins;
            continue;
        }
        const char c = bytes[used++];
        switch (place_) {
        // In "A: b\r\n c\r\n\r\n" the space after the first newline marks a fold; the later
        // carriage return leads to BlankLine and its newline ends the head. A bare newline here
        // ends it too.
        case Place::LineBegins:
            if (c == '\n')
                place_ = Place::Ended;
            else if (c == '\r')
                place_ = Place::BlankLine;
            else
                place_ = Place::InLine;
            if (c == ' ' || c == '\t')
                folded_ = true;
            break;
        case Place::BlankLine:
            // A carriage return alone is the parser's to refuse.
            place_ = c == '\n' ? Place::Ended : Place::InLine;
            break;
        case Place::InLine:
            if (c == '\n')
                place_ = Place::LineBegins;
            break;
        case Place::Ended:
            break;
        }
    }
    return used;
}

bool HasFoldedLine(std::string_view head)
{
    HeadFolding folding;
    folding.feed(head);
    return folding.folded();
}

FramingFault FramingFaultOf(const boost::beast::http::fields& fields, bool folded)
{
    // Comes first, so a request with both faults is reported as TransferEncoding.
    if (fields.count(boost::beast::http::field::transfer_encoding) > 0)
        return FramingFault::TransferEncoding;
    if (folded)
        return FramingFault::FoldedLine;
    return FramingFault::None;
}

} // namespace Share
