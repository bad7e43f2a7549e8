/*
 * Maps two neighbouring pages, closes the second to all access and places bytes right up against
 * the border between them.
 */
#include "guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace console_test {

guarded_memory::guarded_memory() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(static_cast<char*>(pages) + page_, page_, PROT_NONE) != 0) {
        std::abort();
    }
    base_ = static_cast<char*>(pages);
}

guarded_memory::~guarded_memory() { munmap(base_, 2 * page_); }

const char* guarded_memory::place(std::string_view bytes) {
    if (bytes.size() > page_) {
        std::abort();
    }
    // With 4096-byte pages, three bytes start at base_ + 4093. An empty view yields the border
    // itself, where the first read already faults.
    char* start = base_ + page_ - bytes.size();
    if (!bytes.empty()) {
        std::memcpy(start, bytes.data(), bytes.size());
    }
    return start;
}

const char* guarded_memory::unreadable() const { return base_ + page_; }

}  // namespace console_test
