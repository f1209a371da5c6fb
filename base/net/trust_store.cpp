#include "base/net/trust_store.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace base::net {
namespace {

namespace ssl = boost::asio::ssl;

Result<TlsContext> make_context(const std::filesystem::path& extra_ca) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context->set_verify_mode(ssl::verify_peer);
    boost::system::error_code error;
    context->set_default_verify_paths(error);  // a machine without a CA store still works with the test CA
    if (!extra_ca.empty()) {
        context->load_verify_file(extra_ca.string(), error);
        if (error) return fail("loading the extra CA: " + error.message());
    }
    return context;
}

// Contexts by extra CA file ("" for the system's CAs only). Each is made once, outside the map's lock, by the first
// caller that asks for it; others asking meanwhile wait for that one.
struct Store {
    struct Entry {
        std::once_flag once;
        TlsContext context;             // set once made
        std::string failure;            // or why it could not be
        std::atomic<bool> made{false};  // `context` is set and will not change
    };
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Entry>> entries;

    std::shared_ptr<Entry> entry(const std::string& key) {
        std::lock_guard lock(mutex);
        auto& slot = entries[key];
        if (!slot) slot = std::make_shared<Entry>();
        return slot;
    }
};

Store& store() {
    static Store instance;
    return instance;
}

}  // namespace

Result<TlsContext> tls_client_context(const std::filesystem::path& extra_ca) {
    auto entry = store().entry(extra_ca.string());
    std::call_once(entry->once, [&] {
        auto made = make_context(extra_ca);
        if (made) {
            entry->context = std::move(*made);
            entry->made.store(true, std::memory_order_release);
        } else {
            entry->failure = made.error().to_string();
        }
    });
    // A failed extra CA is not retried through the same entry: forget it, so that a fixed file loads next time.
    if (!entry->context) {
        std::lock_guard lock(store().mutex);
        if (auto found = store().entries.find(extra_ca.string()); found != store().entries.end() && found->second == entry) {
            store().entries.erase(found);
        }
        return fail(entry->failure);
    }
    return entry->context;
}

TlsContext ready_tls_client_context(const std::filesystem::path& extra_ca) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    const auto found = s.entries.find(extra_ca.string());
    if (found == s.entries.end() || !found->second->made.load(std::memory_order_acquire)) return nullptr;
    return found->second->context;
}

}  // namespace base::net
