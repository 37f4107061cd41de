// The element blocks of the embedded host's arrays. Every plug-in call
// copies its record and the caller soon frees the previous one, so large
// blocks of the same sizes come and go every frame. Freed large blocks are
// kept and handed out again: their pages stay mapped, so a copy in steady
// state takes no page faults. Small blocks go to the C heap, whose own
// per-thread caches serve them.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace backdrop::host {
namespace {

constexpr std::size_t kPooledFrom = 256 * 1024;           // bytes
// Bytes kept in all: a quarter of a 32-bit address space would crowd out
// the arrays themselves.
constexpr std::size_t kMostHeld = sizeof(void *) >= 8 ? std::size_t(1) << 30 : std::size_t(64) << 20;
constexpr std::size_t kMostPerSize = 16;                  // blocks kept of one size

struct Pool {
    std::mutex mutex;
    std::unordered_map<std::size_t, std::vector<void *>> free;
    std::size_t held = 0;
};

// Never destroyed: arrays may still be freed while the process exits.
Pool &pool() {
    static Pool *p = new Pool;
    return *p;
}

} // namespace

void *takeBlock(std::size_t bytes, bool zeroed) {
    if (bytes >= kPooledFrom) {
        Pool &p = pool();
        void *block = nullptr;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            auto it = p.free.find(bytes);
            if (it != p.free.end() && !it->second.empty()) {
                block = it->second.back();
                it->second.pop_back();
                p.held -= bytes;
            }
        }
        if (block) {
            if (zeroed) std::memset(block, 0, bytes);
            return block;
        }
    }
    void *block = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!block && bytes >= kPooledFrom) {
        // What the pool keeps may be what the heap is missing: give it all back and try again.
        Pool &p = pool();
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            for (auto &same : p.free)
                for (void *kept : same.second) std::free(kept);
            p.free.clear();
            p.held = 0;
        }
        block = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    }
    return block;
}

void giveBlock(void *block, std::size_t bytes) {
    if (bytes >= kPooledFrom) {
        Pool &p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        std::vector<void *> &same = p.free[bytes];
        if (p.held + bytes <= kMostHeld && same.size() < kMostPerSize) {
            same.push_back(block);
            p.held += bytes;
            return;
        }
    }
    std::free(block);
}

} // namespace backdrop::host
