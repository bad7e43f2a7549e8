#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "console/host/stop.h"
#include "console/stop.h"

namespace console_host {
namespace {

std::jmp_buf* stop_target = nullptr;

}  // namespace

bool ends_in_stop(void (*body)(void*), void* context) {
    std::jmp_buf here;
    std::jmp_buf* const outer = stop_target;
    stop_target = &here;
    if (setjmp(here) != 0) {
        stop_target = outer;
        return true;
    }
    body(context);
    stop_target = outer;
    return false;
}

}  // namespace console_host

namespace console_detail {

void stop_forever() {
    if (console_host::stop_target == nullptr) {
        std::fputs("console host: fatal stop outside console_host::ends_in_stop\n", stderr);
        std::abort();
    }
    std::longjmp(*console_host::stop_target, 1);
}

}  // namespace console_detail
