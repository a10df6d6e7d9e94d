/*
 * Names the calling thread's stack frames, one text line each. StackTrace collects the return
 * addresses and limits the size; FrameName looks each one up in the dynamic symbol tables and
 * demangles C++ names.
 */
#include "text/stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <string_view>

namespace vellum::text {

namespace {

constexpr std::size_t kMaxTraceBytes = 65536;
constexpr int kMaxFrames = 64;

std::string_view BaseName(const char* path) {
  std::string_view p = path == nullptr ? std::string_view() : std::string_view(path);
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string FrameName(void* address) {
  Dl_info info{};
  // A return address points just past its call; one byte back stays inside the caller.
  void* inside = static_cast<char*>(address) - 1;
  if (::dladdr(inside, &info) == 0) return "??";
  // The address lies in a loaded object, but no dynamic symbol matches it.
  if (info.dli_sname == nullptr) {
    std::string name = "?? in ";
    name.append(BaseName(info.dli_fname));
    return name;
  }
  int status = 0;
  // The demangler returns malloc'ed memory, or null for a name that is not mangled, such as a C
  // function's, which is then used as it stands.
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
  std::free(demangled);
  return name;
}

}  // namespace

std::string StackTrace(int skip) {
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1 + (skip > 0 ? skip : 0); i < n; ++i) {
    const std::string name = FrameName(frames[i]);
    // The 3 counts the two blanks and the newline. A line that does not fit ends the trace, so
    // none is cut in half.
    if (out.size() + name.size() + 3 > kMaxTraceBytes) break;
    out.append("  ");
    out.append(name);
    out.push_back('\n');
  }
  return out;
}

}  // namespace vellum::text
