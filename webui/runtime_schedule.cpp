// Render passes: which components and effects a signal write invalidated, and when they run.

#include <algorithm>
#include <exception>

#include "webui/detail/runtime_state.hpp"
#include "webui/log.hpp"

namespace webui::detail {

// At most one pass is posted at a time. During a pass this does nothing, because pass checks dirty
// again at its end. The weak token stops a posted pass from touching the runtime once its alive
// pointer is released.
void RuntimeImpl::schedule() {
    if (scheduled || in_pass) return;
    scheduled = true;
    std::weak_ptr<bool> token = alive;
    loop.post([this, token] {
        if (token.expired()) return;
        pass();
    });
}

// A reader id belongs to either a component instance or an effect, and an unknown id (torn down)
// is ignored. The dirty flag queues an instance only once. An effect may be pushed several times;
// run_effects removes the duplicates.
void RuntimeImpl::mark(std::uint64_t rid) {
    if (auto it = instances.find(rid); it != instances.end()) {
        if (!it->second->dirty) {
            it->second->dirty = true;
            dirty.push_back(rid);
        }
        schedule();
        return;
    }
    if (effects.count(rid)) {
        pending_effects.push_back(rid);
        schedule();
    }
}

// Re-renders in rounds until nothing is dirty, because a re-render can write signals that dirty
// other components. The patch is flushed before effects run, and in_pass is cleared first so
// effects run their scripts directly and can schedule another pass.
void RuntimeImpl::pass() {
    CurrentGuard guard(self, &loop);
    scheduled = false;
    in_pass = true;
    int rounds = 0;
    while (!dirty.empty()) {
        if (++rounds > 100) {
            log_warning("render loop: components keep invalidating each other; stopped after 100 rounds");
            for (auto rid : dirty)
                if (auto it = instances.find(rid); it != instances.end()) it->second->dirty = false;
            dirty.clear();
            break;
        }
        std::vector<std::pair<int, std::uint64_t>> batch;  // (depth, rid): shallow components first
        for (auto rid : dirty)
            if (auto it = instances.find(rid); it != instances.end()) batch.emplace_back(it->second->depth, rid);
        dirty.clear();
        // Shallow components go first. A parent's re-render re-renders a changed child inline, and
        // render clears that child's flag, so the child is then skipped below. The stable sort
        // keeps marking order within one depth.
        std::stable_sort(batch.begin(), batch.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [depth, rid] : batch) {
            // A shallower re-render may have unmounted or already re-rendered this one.
            auto it = instances.find(rid);
            if (it == instances.end() || !it->second->dirty) continue;
            Instance& inst = *it->second;
            rerender(inst, dom_parent(inst.slot), anchor_after(inst.slot));
        }
    }
    flush();
    in_pass = false;
    run_effects();
    if (!dirty.empty()) schedule();
}

// The buffer is swapped out before apply, so ops emitted during apply go into a fresh patch.
// Scripts deferred during the pass run only after the patch they may depend on.
void RuntimeImpl::flush() {
    if (!patch.empty()) {
        Patch out;
        std::swap(out, patch);
        page.apply(out);
    }
    auto scripts = std::move(pending_scripts);
    pending_scripts.clear();
    for (auto& [channel, source] : scripts) page.run_script(channel, source);
}

// Sorting removes duplicate marks, so effects run in reader-id order, not in the order they were
// marked. fn is copied so the effect's entry can be erased while it runs.
void RuntimeImpl::run_effects() {
    // Effects may invalidate components or other effects; those run in a later pass.
    auto todo = std::move(pending_effects);
    pending_effects.clear();
    std::sort(todo.begin(), todo.end());
    todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
    for (auto rid : todo) {
        auto it = effects.find(rid);
        if (it == effects.end()) continue;
        auto fn = it->second->fn;
        auto saved = current_reader;
        current_reader = rid;
        try {
            fn();
        } catch (const std::exception& e) {
            log_warning(std::string("effect failed: ") + e.what());
        } catch (...) {
            log_warning("effect failed");
        }
        current_reader = saved;
    }
    if (!pending_effects.empty()) schedule();
}

// During a pass the script waits for flush, so it runs after the pass's patch has reached the
// page.
void RuntimeImpl::run_script(std::uint64_t channel, std::string source) {
    if (in_pass) {
        pending_scripts.emplace_back(channel, std::move(source));
    } else {
        page.run_script(channel, source);
    }
}

}  // namespace webui::detail
