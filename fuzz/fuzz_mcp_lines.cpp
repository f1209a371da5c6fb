// Feeds an arbitrary byte stream to the tool server's line reader through a real descriptor. The lines must be the
// stream split at line feeds, each without one carriage return before its feed, ending at the first line that is not
// UTF-8; the reader's UTF-8 check and trim must agree with the shared UTF-8 module.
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

// The lines a reader must give for a stream, by the rules above.
std::vector<std::string> expected_lines(std::string_view stream) {
    std::vector<std::string> lines;
    while (!stream.empty()) {
        const auto feed = stream.find('\n');
        std::string line(stream.substr(0, feed));
        stream.remove_prefix(feed == std::string_view::npos ? stream.size() : feed + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!base::utf8::is_valid(line)) break;
        lines.push_back(std::move(line));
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
        stream.assign(filler, 'x');
        stream += '\n';
        input.remove_prefix(2);
    }
    stream += input;

    require(mcp::is_utf8(input) == base::utf8::is_valid(input), "the reader's UTF-8 check agrees with base::utf8");

    MemoryFile file(stream);
    mcp::LineReader reader(file.fd());
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(std::move(*line));
    require(!reader.next().has_value(), "an ended reader stays ended");
    require(lines == expected_lines(stream), "the lines are the stream split at line feeds");

    for (std::size_t i = filler_lines; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string_view trimmed = mcp::trim_unicode(line);
        require(trimmed == base::utf8::trim(line), "the reader's trim agrees with base::utf8");
        require(mcp::trim_unicode(trimmed) == trimmed, "trimming twice changes nothing");
    }
    return 0;
}
