// The title reader on any text: never longer than the page, empty without "<title" and a
// "</title" after it in any letter case, and for a page without references whose first "<title"
// and "</title" close at once with '>', exactly the text between them less its first "首页-".

#include "FuzzInput.h"
#include "PageReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::u16string page = input.RestUnits();
    const std::u16string title = GetLinks::TitleFromPage(page);

    FUZZ_CHECK(title.size() <= page.size());
    std::u16string lower = page;
    for (char16_t& unit : lower) {
        if (unit >= u'A' && unit <= u'Z')
            unit += u'a' - u'A';
    }
    const auto open = lower.find(u"<title");
    const auto close = open == std::u16string::npos ? open : lower.find(u"</title", open);
    if (close == std::u16string::npos) {
        FUZZ_CHECK(title.empty());
        return 0;
    }
    if (lower[open + 6] == u'>' && lower.compare(close, 8, u"</title>") == 0 &&
        page.find(u'&') == std::u16string::npos) {
        std::u16string expected = page.substr(open + 7, close - open - 7);
        if (const auto home = expected.find(u"首页-"); home != std::u16string::npos)
            expected.erase(home, 3);
        FUZZ_CHECK(title == expected);
    }
    return 0;
}
