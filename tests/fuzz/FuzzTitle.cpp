// The title reader on any text: never longer than the page, empty without both tags, and for a
// page without references exactly the text between the tags less its first "首页-".

#include "FuzzInput.h"
#include "PageReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::u16string page = input.RestUnits();
    const std::u16string title = GetLinks::TitleFromPage(page);

    FUZZ_CHECK(title.size() <= page.size());
    const auto open = page.find(u"<title>");
    const auto close = open == std::u16string::npos ? open : page.find(u"</title>", open);
    if (close == std::u16string::npos) {
        FUZZ_CHECK(title.empty());
        return 0;
    }
    if (page.find(u'&') == std::u16string::npos) {
        std::u16string expected = page.substr(open + 7, close - open - 7);
        if (const auto home = expected.find(u"首页-"); home != std::u16string::npos)
            expected.erase(home, 3);
        FUZZ_CHECK(title == expected);
    }
    return 0;
}
