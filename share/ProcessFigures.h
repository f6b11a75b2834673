#pragma once

// The figures every Prometheus exporter gives of its process, under their usual names, read from
// /proc/self when scraped; and the service's build and links kept.

#include <cstdint>
#include <string>
#include <string_view>

namespace Share {

// vantrel_share_build_info, vantrel_share_links and the process_* figures, appended to `out` in
// the text format.
void RenderProcessFigures(std::string& out, std::string_view version, std::uint64_t linksKept);

} // namespace Share
