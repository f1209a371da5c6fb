// Feeds arbitrary text to the notice reader and the dismissed list's reader. A notice that reads has an id and a text
// within the outside-text cap, and a link text within it; a notice shown to an app is one the app may show and has
// not dismissed, its placeholder replaced.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop-kit/src/notice_file.hpp"
#include "fuzz/fuzz_require.hpp"

namespace notice = desktop_kit::notice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    const auto ids = notice::parse_dismissed(text);

    const auto read = notice::parse(text);
    if (!read) return 0;
    require(capped_outside_text(read->text), "a notice's text is capped outside text");
    require(!read->link_text || capped_outside_text(*read->link_text), "a link text is capped outside text");

    const auto shown = notice::for_app(*read, "veltrano", "Veltrano", ids);
    if (!shown) return 0;
    require(!read->apps || std::find(read->apps->begin(), read->apps->end(), "veltrano") != read->apps->end(),
            "a notice is shown only to an app it names");
    require(std::find(ids.begin(), ids.end(), read->id) == ids.end(), "a dismissed notice is never shown");
    require(shown->text.find("{app}") == std::string::npos, "the placeholder is replaced");
    return 0;
}
