// Profile text in, the value of [paths] input out.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/posix/profile_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string value;
  if (FindProfileValue(text, "paths", "input", &value)) {
    if (value.size() > 2047 || value.find('\n') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
