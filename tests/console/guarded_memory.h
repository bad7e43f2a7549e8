// Bytes placed right in front of an inaccessible page, so that a routine that
// reads one byte past what it was given faults in the test instead of passing.
#pragma once

#include <cstddef>
#include <string_view>

namespace console_test {

class guarded_memory {
public:
    guarded_memory();
    ~guarded_memory();
    guarded_memory(const guarded_memory&) = delete;
    guarded_memory& operator=(const guarded_memory&) = delete;

    // Copies bytes so that their last one is the last readable byte; returns the copy.
    const char* place(std::string_view bytes);
    template <typename T>
    const T* place_array(const T* items, std::size_t count) {
        return reinterpret_cast<const T*>(
            place(std::string_view(reinterpret_cast<const char*>(items), count * sizeof(T))));
    }
    // An address no read may touch.
    const char* unreadable() const;

private:
    char* base_;
    std::size_t page_;
};

}  // namespace console_test
