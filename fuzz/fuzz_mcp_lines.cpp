// Feeds an arbitrary byte stream to the tool server's line reader through a real descriptor. The lines must be the
// stream split at line feeds, each without one carriage return before its feed, a line over the length limit coming
// as "too long" without its bytes, ending at the first kept line that is not UTF-8.
//
// The first two input bytes set the length of a filler line put first, so that the lines of the rest start anywhere
// in the reader's 8192-byte buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "desktop-kit/src/mcp/lines.hpp"
#include "fuzz/fuzz_require.hpp"

namespace mcp = desktop_kit::mcp;

namespace {

// A small limit, so that streams of a few hundred bytes already hold lines over it.
constexpr std::size_t line_limit = 300;

// The lines a reader must give for a stream, by the rules above.
std::vector<mcp::Line> expected_lines(std::string_view stream) {
    std::vector<mcp::Line> lines;
    while (!stream.empty()) {
        const auto feed = stream.find('\n');
        std::string line(stream.substr(0, feed));
        stream.remove_prefix(feed == std::string_view::npos ? stream.size() : feed + 1);
        if (line.size() > line_limit) {
            lines.push_back(mcp::Line{"", true});
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!base::utf8::is_valid(line)) break;
        lines.push_back(mcp::Line{std::move(line), false});
    }
    return lines;
}

class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("lines", 0)) {
        require(fd_ >= 0, "a memory file can be made");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
            require(wrote > 0, "the memory file takes the input");
            done += static_cast<std::size_t>(wrote);
        }
        require(::lseek(fd_, 0, SEEK_SET) == 0, "the memory file rewinds");
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    std::string stream;
    std::size_t filler_lines = 0;  // the filler is not worth trimming: it is only there to move the rest
    if (input.size() >= 2) {
        filler_lines = 1;
        const std::size_t filler = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % 8192;
        stream.assign(filler, 'x');  // often over the limit: it then comes as a long line
        stream += '\n';
        input.remove_prefix(2);
    }
    stream += input;

    MemoryFile file(stream);
    mcp::LineReader reader(file.fd(), line_limit);
    std::vector<mcp::Line> lines;
    while (auto line = reader.next()) lines.push_back(std::move(*line));
    require(!reader.next().has_value(), "an ended reader stays ended");
    require(lines == expected_lines(stream), "the lines are the stream split at line feeds");

    for (std::size_t i = filler_lines; i < lines.size(); ++i) {
        const std::string_view trimmed = base::utf8::trim(lines[i].text);
        require(base::utf8::trim(trimmed) == trimmed, "trimming twice changes nothing");
    }
    return 0;
}
