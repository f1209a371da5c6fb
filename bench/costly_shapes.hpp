#pragma once
// Texts of the costly shapes, whose elements take far more memory than their bytes, and the peak memory one reader
// takes to read such a text: shared by the benchmarks of every reader of outside JSON, so that each is measured the
// same way at the cap of its own source.

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

#include "base/heap.hpp"
#include "base/testing/process_status.hpp"

namespace bench {

struct Shape {
    std::string_view open, element, close;
};

inline constexpr Shape costly_shapes[] = {
    {"[", "{}", "]"}, {"[", "[]", "]"}, {"[", "\"\"", "]"}, {"[", "0", "]"}, {"[", "[0]", "]"}, {"[", "{\"a\":0}", "]"},
    {"{", "\"#\":0", "}"},  // "#" is the member's number: names must differ
};

// The shape's elements repeated for as long as the whole text stays within `bytes`; a "#" in the element becomes its
// number.
inline std::string filling(const Shape& shape, std::size_t bytes) {
    std::string text(shape.open);
    text.reserve(bytes);
    const auto mark = shape.element.find('#');
    for (std::size_t i = 0;; ++i) {
        std::string element(shape.element);
        if (mark != std::string_view::npos) element.replace(mark, 1, std::to_string(i));
        if (text.size() + element.size() + 1 + shape.close.size() > bytes) break;
        if (i > 0) text += ',';
        text += element;
    }
    text.append(shape.close);
    return text;  // by name: moved out, where returning what append gives would copy it and count the text twice
}

struct Peak {
    double growth_mib = -1;
    bool read = false;
};

// Makes a text with `make` and reads it with `read` (whether it read) in a child process of its own, whose peak size
// starts where the parent stood: the growth is what the text and its reading took, and nothing the parent allocated
// before or after counts.
inline Peak peak_of_reading(const std::function<std::string()>& make,
                            const std::function<bool(std::string_view)>& read) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // What the parent freed but glibc kept would take the growth in without showing it: it goes back first.
        base::heap::release_free();
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the present size
        const std::size_t before = base::testing::status_kib("VmRSS");
        Peak peak;
        {
            const std::string text = make();
            peak.read = read(text);
        }
        peak.growth_mib = static_cast<double>(base::testing::status_kib("VmHWM") - before) / 1024;
        (void)!::write(pipe_ends[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    Peak peak;
    if (child < 0 || ::read(pipe_ends[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = {};
    ::close(pipe_ends[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return peak;
}

// The same for a text of the shape filling `cap` bytes.
inline Peak peak_of_reading(const Shape& shape, std::size_t cap, const std::function<bool(std::string_view)>& read) {
    return peak_of_reading([&] { return filling(shape, cap); }, read);
}

}  // namespace bench
