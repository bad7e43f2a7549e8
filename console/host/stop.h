// Host side of the console's fatal stop: where the target loops forever, the
// host build jumps back out of the stopped call.
#pragma once

#include <type_traits>

namespace console_host {

// Runs body(context); returns true when it ended in the console's fatal stop,
// false when it returned. The stop leaves body's frames by longjmp, so body
// must not hold objects with destructors across the print call.
bool ends_in_stop(void (*body)(void*), void* context);

template <typename Body>
bool ends_in_stop(Body&& body) {
    using body_type = std::remove_reference_t<Body>;
    return ends_in_stop([](void* b) { (*static_cast<body_type*>(b))(); },
                        const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace console_host
