#pragma once

// Requests whose framing two readers could disagree on, answered 400 and closed (RFC 9112):
// any Transfer-Encoding, since the service takes no bodies and a coding it would not read
// leaves a body to be taken for the next request, and any folded header line (obs-fold, a line
// that begins with a space or a tab). Beast's parser unfolds such a line into its field without
// a word, so folding is found in the bytes of the head as they came.

#include <boost/beast/http/fields.hpp>

#include <cstddef>
#include <string_view>

namespace Share {

enum class FramingFault
{
    None,
    TransferEncoding,
    FoldedLine,
};

// Reads a request's head as it arrives, in pieces of any size, up to the blank line that ends
// it; what follows belongs to the next request and is not read.
class HeadFolding
{
public:
    // How many of `bytes` belong to this head (all of them until its end is among them).
    std::size_t feed(std::string_view bytes);
    bool folded() const { return folded_; }
    bool ended() const { return place_ == Place::Ended; }

private:
    enum class Place
    {
        InLine, // the request line counts as one: a space before it folds nothing
        LineBegins,
        BlankLine, // its carriage return came
        Ended,
    };

    Place place_ = Place::InLine;
    bool folded_ = false;
};

// Whether the head in `head` (from the request line; anything after its end is ignored) holds a
// folded line.
bool HasFoldedLine(std::string_view head);

// What is wrong with the framing of a request whose parsed fields are `fields`, and which held
// a folded line when `folded`.
FramingFault FramingFaultOf(const boost::beast::http::fields& fields, bool folded);

} // namespace Share
