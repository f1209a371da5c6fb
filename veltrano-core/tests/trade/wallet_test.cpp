// The hot wallet's key file: permission check, reader errors, exclusive creation with mode 0600.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"
#include "veltrano-core/src/trade/wallet.hpp"

namespace wallet = veltrano_core::trade::wallet;
namespace solana = veltrano_core::trade::solana;
namespace fs = std::filesystem;

namespace {

// Turns a load outcome into one string: the error's message, "no key file" when the file is
// absent, otherwise "loaded", so each test compares outcomes with a single equality.
std::string load_error(const fs::path& path) {
    auto result = wallet::load(path);
    if (auto* e = std::get_if<wallet::LoadError>(&result)) return e->message;
    return std::holds_alternative<wallet::NoKeyFile>(result) ? "no key file" : "loaded";
}

// The chmod after writing sets the exact mode each case needs, whatever mode write_text left on
// the file.
void write_key(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    trade_test::write_text(path, text);
    ::chmod(path.c_str(), mode);
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the permission bits and drops the file type bits, so the result compares directly with
    // values such as 0600.
    return info.st_mode & 07777;
}

}  // namespace

TEST(Wallet, CreatesPrivateFileAndLoadsItBack) {
    trade_test::TempDir dir;
    const fs::path path = dir / "new" / "deeper" / "hot-wallet.json";
    const mode_t old_mask = ::umask(0);  // a loose mask must not loosen the key file or its folders
    // The mask is restored right after, so the loose mask applies only to this create call.
    auto created = wallet::create(path);
    ::umask(old_mask);
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(mode_of(path), 0600u);
    // Each folder that create had to make is expected at 0700, not the 0777 a zero mask would
    // otherwise allow.
    EXPECT_EQ(mode_of(dir / "new"), 0700u);
    EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700u);

    const std::string text = trade_test::read_text(path);
    // The key file holds one compact JSON array with no spaces or newlines.
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), ']');
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);

    auto loaded = wallet::load(path);
    auto* key = std::get_if<solana::Keypair>(&loaded);
    ASSERT_NE(key, nullptr) << load_error(path);
    // The key read back must have the same address as the one created.
    EXPECT_EQ(key->address(), created->address());
}

TEST(Wallet, NeverReplacesAnExistingFile) {
    trade_test::TempDir dir;
    const fs::path path = dir / "hot-wallet.json";
    write_key(path, "keep me");
    auto again = wallet::create(path);
    ASSERT_FALSE(again);
    // Creation fails with the system's text for an existing file, and the old content stays as it
    // was.
    EXPECT_EQ(again.error().to_string(), "File exists");
    EXPECT_EQ(trade_test::read_text(path), "keep me");

    // A dangling symbolic link is not followed to make a file somewhere else.
    fs::create_symlink(dir / "elsewhere.json", dir / "link.json");
    // Loading through a dangling link reports the file as absent, and creating through it makes
    // nothing at the link's target.
    EXPECT_EQ(load_error(dir / "link.json"), "no key file");
    EXPECT_FALSE(wallet::create(dir / "link.json"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere.json"));
}

TEST(Wallet, CreationFailureLeavesNothingBehind) {
    trade_test::TempDir dir;
    trade_test::write_text(dir / "plain", "x");
    // The path runs through a regular file, so making its folders fails, and that file keeps its
    // content.
    auto under_file = wallet::create(dir / "plain" / "sub" / "hot-wallet.json");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().to_string(), "Not a directory");
    EXPECT_EQ(trade_test::read_text(dir / "plain"), "x");
}

TEST(Wallet, LoadRefusesWhatItCannotTrust) {
    trade_test::TempDir dir;
    const auto key = solana::Keypair::generate();
    const std::string good = key.to_json().str();

    EXPECT_EQ(load_error(dir / "absent.json"), "no key file");

    const fs::path loose = dir / "loose.json";
    // 0640 is group-readable: the message names the mode in octal without a leading zero and gives
    // the exact chmod to run.
    write_key(loose, good, 0640);
    EXPECT_EQ(load_error(loose), loose.string() + " is readable by other users (mode 640); run: chmod 600 " + loose.string());
    // 0604, readable by others only, is refused the same way.
    write_key(loose, good, 0604);
    EXPECT_NE(load_error(loose).find("(mode 604)"), std::string::npos);

    trade_test::write_text(dir / "plain", "x");
    EXPECT_EQ(load_error(dir / "plain" / "k.json"), "Not a directory");

    // numbers is the array's inside without brackets, so table rows can drop or replace the first
    // element.
    const std::string numbers = good.substr(1, good.size() - 2);
    // Rows: dropping the first element leaves 63; non-JSON text and an empty file both fail as not
    // an array; a first element of 300 is out of byte range and is reported as element 1, counting
    // from one.
    const std::pair<std::string, std::string> table[] = {
        {"[" + numbers.substr(numbers.find(',') + 1) + "]", "Expected 64 elements, found 63"},
        {"not json", "Input must be a JSON array"},
        {"[300" + numbers.substr(numbers.find(',')) + "]", "element 1 is not a number from 0 to 255"},
        {"", "Input must be a JSON array"},
    };
    for (const auto& [text, error] : table) {
        write_key(dir / "k.json", text);
        EXPECT_EQ(load_error(dir / "k.json"), error) << text;
    }

    // The right size, but the public half belongs to another key.
    const std::string other = solana::Keypair::generate().to_json().str();
    std::string mixed = good.substr(0, good.size());
    {
        std::vector<std::string> mine, theirs;
        auto split = [](const std::string& t, std::vector<std::string>& out) {
            std::string inner = t.substr(1, t.size() - 2);
            std::size_t start = 0;
            for (std::size_t at; (at = inner.find(',', start)) != std::string::npos; start = at + 1)
                out.push_back(inner.substr(start, at - start));
            out.push_back(inner.substr(start));
        };
        split(good, mine);
        split(other, theirs);
        mixed = "[";
        // The first 32 numbers come from this key and the last 32 from another, so the length is
        // right but the halves do not match.
        for (int i = 0; i < 64; ++i) mixed += (i ? "," : "") + (i < 32 ? mine[i] : theirs[i]);
        mixed += "]";
    }
    write_key(dir / "k.json", mixed);
    EXPECT_EQ(load_error(dir / "k.json"), "the public key in the file does not belong to its secret key");

    // Not a file at all.
    fs::create_directories(dir / "folder.json");
    ::chmod((dir / "folder.json").c_str(), 0700);
    // The folder has mode 0700, so the permission check passes and the regular-file check is what
    // refuses it.
    EXPECT_EQ(load_error(dir / "folder.json"), "not a regular file");

    // A huge file is refused without being read whole.
    write_key(dir / "big.json", "[" + std::string(100000, ' ') + "]");
    EXPECT_EQ(load_error(dir / "big.json"), "the file is too large for a key file");
}
