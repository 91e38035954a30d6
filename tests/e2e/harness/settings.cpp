// Compiled into each test program rather than the harness library: the
// build-time choices, above all the work directory, are the program's own.
#include "settings.h"

#include <cstdlib>

namespace e2e {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

const std::string& NativeExe() {
  static const std::string exe =
      EnvOr("KOB_TIC_E2E_NATIVE_EXE", KOB_TIC_NATIVE_EXE);
  return exe;
}

const std::string& Emulator() {
  static const std::string emulator = EnvOr("KOB_TIC_E2E_EMULATOR", "");
  return emulator;
}

const fs::path& NativeProfileDir() {
  static const fs::path directory = KOB_TIC_CONFIG_DIR;
  return directory;
}

const std::string& WindowsExe() {
  static const std::string exe =
      EnvOr("KOB_TIC_E2E_WINDOWS_EXE", KOB_TIC_WINDOWS_EXE);
  return exe;
}

const std::string& WineLoader() {
  static const std::string wine = EnvOr("KOB_TIC_E2E_WINE", KOB_TIC_WINE);
  return wine;
}

const fs::path& Work() {
  static const fs::path work = EnvOr("KOB_TIC_E2E_WORK", E2E_WORK_DIR);
  return work;
}

bool CompareWithCheck() {
  static const bool compare = EnvOr("KOB_TIC_E2E_WITHOUT_CHECK", "").empty();
  return compare;
}

}  // namespace e2e
