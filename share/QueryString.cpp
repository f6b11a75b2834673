#include "QueryString.h"

#include "Ascii.h"

namespace Share {

std::string DecodeFormComponent(std::string_view text)
{
    return GetLinks::Ascii::PercentDecode(text, true);
}

std::vector<std::string> FormValues(std::string_view query, std::string_view name)
{
    std::vector<std::string> values;
    while (true) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto equals = pair.find('=');
        if (!pair.empty() && DecodeFormComponent(pair.substr(0, equals)) == name)
            values.push_back(equals == std::string_view::npos
                                 ? ""
                                 : DecodeFormComponent(pair.substr(equals + 1)));
        if (end == std::string_view::npos)
            return values;
        query.remove_prefix(end + 1);
    }
}

} // namespace Share
