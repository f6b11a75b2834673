#pragma once

// Tests run under a named locale, as the program runs under the desktop's: the window's
// toolkit takes its case rules from there.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>

class UnderLocale : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        saved_ = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
            << GetParam() << " is missing (Debian: locales-all)";
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

// Locales whose letter case differs from ASCII's: Turkish upper-cases i to U+0130 and ı to I,
// and every UTF-8 locale upper-cases ı to I and ſ to S.
#ifdef _WIN32
inline const char* const CaseLocales[] = {"C", "Turkish_Turkey.1254", "Chinese_China.936"};
#else
inline const char* const CaseLocales[] = {"C", "tr_TR.UTF-8", "zh_CN.UTF-8"};
#endif

inline std::string LocaleTestName(const testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
    return name;
}
