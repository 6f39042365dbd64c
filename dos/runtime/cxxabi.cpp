// What compiled C++ expects of its runtime beyond the heap and the
// registered static destructors (entry.cpp): the calls the compiler and the
// header-only library parts make when a contract breaks (they end the
// process with kExitLibraryFailure, as the build has no exceptions).
#include <bits/functexcept.h>

#include <new>

#include "dos.h"

namespace {

[[noreturn]] void fail() { dos::exit(dos::kExitLibraryFailure); }

}  // namespace

extern "C" {

void __cxa_pure_virtual() { fail(); }
void abort() { fail(); }

}  // extern "C"

namespace std {

const nothrow_t nothrow{};

void __throw_bad_exception() { fail(); }
void __throw_bad_alloc() { fail(); }
void __throw_bad_array_new_length() { fail(); }
void __throw_bad_cast() { fail(); }
void __throw_bad_typeid() { fail(); }
void __throw_logic_error(const char*) { fail(); }
void __throw_domain_error(const char*) { fail(); }
void __throw_invalid_argument(const char*) { fail(); }
void __throw_length_error(const char*) { fail(); }
void __throw_out_of_range(const char*) { fail(); }
void __throw_out_of_range_fmt(const char*, ...) { fail(); }
void __throw_runtime_error(const char*) { fail(); }
void __throw_range_error(const char*) { fail(); }
void __throw_overflow_error(const char*) { fail(); }
void __throw_underflow_error(const char*) { fail(); }
void __throw_bad_function_call() { fail(); }

}  // namespace std
