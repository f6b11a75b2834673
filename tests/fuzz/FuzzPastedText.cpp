// What a seller pastes, as any text: the link the field takes is a piece of one line of the paste
// (that line whole when it has no address in it or begins with it), an address taken out of a
// share text begins with http and holds no whitespace, and the share text's title is one clean
// line no longer than the paste.

#include "FuzzInput.h"
#include "GetLinks.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::u16string pasted = input.RestUnits();
    const GetLinks::PastedLink found = GetLinks::FindPastedLink(pasted);

    std::vector<std::u16string> lines(1);
    for (const char16_t unit : pasted) {
        if (unit == u'\r' || unit == u'\n')
            lines.emplace_back();
        else
            lines.back() += unit;
    }
    FUZZ_CHECK(found.line < lines.size());
    const std::u16string& line = lines[found.line];
    FUZZ_CHECK(line.find(found.link) != std::u16string::npos);
    FUZZ_CHECK(found.link.find_first_of(u"\r\n") == std::u16string::npos);
    if (found.link != line) {
        FUZZ_CHECK(found.link.size() >= 7);
        FUZZ_CHECK(found.link[0] == u'h' || found.link[0] == u'H');
        for (const char16_t unit : found.link)
            FUZZ_CHECK(unit > 0x20 && unit != 0x3000 && unit != u'」' && unit != u'】');
    }
    FUZZ_CHECK(found.shareTitle.size() <= pasted.size());
    FUZZ_CHECK(found.shareTitle.find_first_of(u"\r\n\t") == std::u16string::npos);
    FUZZ_CHECK(found.shareTitle.empty() ||
               (found.shareTitle.front() != u' ' && found.shareTitle.back() != u' '));

    const std::u16string title = GetLinks::ShareTextTitle(pasted);
    FUZZ_CHECK(title.size() <= pasted.size());
    GetLinks::ReadsAsAddressWithoutScheme(pasted);
    return 0;
}
