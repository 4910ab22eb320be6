#pragma once
// A hint for large buffers that are filled at once (a whole file read into
// memory, the cells parsed from it): backed by transparent huge pages, the
// buffer costs one page fault per 2 MiB instead of per 4 KiB. On virtual
// machines, where first touches of memory are slow, that is most of the time
// such a read takes.

#include <cstddef>

namespace dorvane::core::util {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages. A hint only: small buffers and kernels without huge pages
// are left as they are, and nothing fails.
void AdviseHugePages(const void* data, std::size_t bytes) noexcept;

} // namespace dorvane::core::util
