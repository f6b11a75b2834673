#pragma once

// The query of a request as a form writes it: name=value pairs joined by '&', a space as '+',
// any other byte but letters, digits and "-._" as "%XX".

#include <string>
#include <string_view>
#include <vector>

namespace Share {

// `text` with each '+' as a space and each "%XX" as its byte. A '%' without two hex digits after
// it stays as it is, as browsers read it.
std::string DecodeFormComponent(std::string_view text);

// The decoded values of every parameter whose decoded name is `name`, in the order they come.
std::vector<std::string> FormValues(std::string_view query, std::string_view name);

} // namespace Share
