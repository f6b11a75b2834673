// Framing two readers could disagree on: any Transfer-Encoding and any folded line refuse the
// request, read by Beast's parser as the service reads a head and by the head's own bytes.

#include "StrictFraming.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <gtest/gtest.h>

namespace {

namespace http = boost::beast::http;
using Share::FramingFault;

struct Head
{
    const char* situation;
    std::string bytes; // the head, and what may follow it on the connection
    FramingFault fault;
};

const std::string Line = "GET /AbCdEf1 HTTP/1.1\r\nHost: s.example.com\r\n";

std::vector<Head> Heads()
{
    return {
        {"plain redirect", Line + "\r\n", FramingFault::None},
        {"a browser's request",
         Line + "User-Agent: Mozilla/5.0 (X11;\tLinux x86_64)\r\nAccept: */*\r\n"
                "X-Forwarded-For: 203.0.113.5, 10.0.0.1\r\nContent-Length: 0\r\n\r\n",
         FramingFault::None},
        {"a creation", "GET /index.php?c=share&a=index&title=&url=x HTTP/1.0\r\n\r\n",
         FramingFault::None},
        {"TE is another field", Line + "TE: trailers\r\n\r\n", FramingFault::None},
        {"what follows the head is not read", Line + "\r\n GET /smuggled HTTP/1.1\r\n\t\r\n",
         FramingFault::None},
        {"Transfer-Encoding: gzip", Line + "Transfer-Encoding: gzip\r\n\r\n",
         FramingFault::TransferEncoding},
        {"Transfer-Encoding: identity", Line + "Transfer-Encoding: identity\r\n\r\n",
         FramingFault::TransferEncoding},
        {"Transfer-Encoding: xchunked", Line + "Transfer-Encoding: xchunked\r\n\r\n",
         FramingFault::TransferEncoding},
        {"Transfer-Encoding: chunked, gzip", Line + "Transfer-Encoding: chunked, gzip\r\n\r\n",
         FramingFault::TransferEncoding},
        {"Transfer-Encoding: chunked", Line + "Transfer-Encoding: chunked\r\n\r\n",
         FramingFault::TransferEncoding},
        {"its name in lower case", Line + "transfer-encoding: chunked\r\n\r\n",
         FramingFault::TransferEncoding},
        {"with Content-Length", Line + "Content-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n",
         FramingFault::TransferEncoding},
        {"smuggling a request in a body",
         Line + "Transfer-Encoding: gzip\r\n\r\nGET /index.php?url=https://taobao.com/smuggled "
                "HTTP/1.1\r\n\r\n",
         FramingFault::TransferEncoding},
        {"folded with a space", Line + "X-Note: one\r\n two\r\n\r\n", FramingFault::FoldedLine},
        {"folded with a tab", Line + "X-Note: one\r\n\ttwo\r\n\r\n", FramingFault::FoldedLine},
        {"folded just before the end", Line + "X-Note: one\r\n \r\n\r\n", FramingFault::FoldedLine},
        {"folded with a bare line feed", Line + "X-Note: one\n two\r\n\r\n",
         FramingFault::FoldedLine},
    };
}

// Beast reads the head as the service does: the head alone, no body.
struct Parsed
{
    bool refused; // Beast's own error
    http::fields fields;
};

Parsed Parse(const std::string& bytes)
{
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16384);
    parser.body_limit(boost::none);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(bytes), error);
    if (error || !parser.is_header_done())
        return {true, {}};
    return {false, parser.get().base()};
}

TEST(ShareStrictFraming, RefusesEveryTransferEncodingAndEveryFold)
{
    for (const Head& head : Heads()) {
        SCOPED_TRACE(head.situation);
        const Parsed parsed = Parse(head.bytes);
        const bool folded = Share::HasFoldedLine(head.bytes);
        if (parsed.refused) {
            // The parser refusing on its own is a 400 as well; only a fault may be refused.
            EXPECT_NE(head.fault, FramingFault::None);
            continue;
        }
        EXPECT_EQ(Share::FramingFaultOf(parsed.fields, folded), head.fault);
    }
}

// What the raw bytes are needed for: the parser takes a folded line, unfolded.
TEST(ShareStrictFraming, TheParserAloneCannotTellAFold)
{
    const Parsed parsed = Parse(Line + "X-Note: one\r\n two\r\n\r\n");
    ASSERT_FALSE(parsed.refused);
    EXPECT_EQ(parsed.fields["X-Note"], "one two");
    EXPECT_EQ(Share::FramingFaultOf(parsed.fields, false), FramingFault::None);
}

TEST(ShareStrictFraming, ReadsAHeadInPiecesOfAnySize)
{
    for (const Head& head : Heads()) {
        SCOPED_TRACE(head.situation);
        const std::string_view bytes = head.bytes;
        const std::size_t end = bytes.find("\r\n\r\n") != std::string_view::npos
                                    ? bytes.find("\r\n\r\n") + 4
                                    : bytes.size();
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            Share::HeadFolding folding;
            std::size_t read = 0;
            for (std::size_t at = 0; at < bytes.size() && !folding.ended(); at += piece)
                read += folding.feed(bytes.substr(at, piece));
            EXPECT_TRUE(folding.ended()) << piece;
            EXPECT_EQ(read, end) << piece;
            EXPECT_EQ(folding.folded(), head.fault == FramingFault::FoldedLine) << piece;
        }
    }
    // Not ended until the blank line has come whole.
    Share::HeadFolding folding;
    EXPECT_EQ(folding.feed(Line + "\r"), Line.size() + 1);
    EXPECT_FALSE(folding.ended());
    EXPECT_EQ(folding.feed("\nGET"), 1U);
    EXPECT_TRUE(folding.ended());
}

} // namespace
