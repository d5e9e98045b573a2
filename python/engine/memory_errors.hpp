#pragma once

#include <cstdint>
#include <new>
#include <string>

#include <nanobind/nanobind.h>

// MemoryError for sizes that cannot be held: raised directly where a size is refused before
// allocating, and translated from std::bad_alloc thrown anywhere below a binding (also by a
// worker thread, whose exception the thread pool hands to the caller).
namespace telm::engine {

// "123 bytes", "1.5 GiB": a size for a message, exact below 1 KiB.
std::string bytes_text(double bytes);

[[noreturn]] void throw_allocation_failure(std::uint64_t bytes);

// Raises MemoryError with `message`.
[[noreturn]] void raise_memory_error(const std::string& message);

// Registers the translation of std::bad_alloc into MemoryError: "could not allocate 480 MiB
// (1 of 2 rows ...)" where the size is known, else a sentence without the C++ type name.
void bind_memory_errors(nanobind::module_& m);

}  // namespace telm::engine
