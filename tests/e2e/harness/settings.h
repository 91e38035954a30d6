// What the tests run and where they work. Each is chosen when a test program
// is built; all but the profile's directory may be replaced when it runs, so
// that one test binary checks the 32-bit .exe or an ARM build as well. Each
// is read on first use, never while static objects are made.
#pragma once

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace e2e {

// The native program; it may be one of another processor, run by Emulator().
const std::string& NativeExe();
// The command line of an emulator (qemu-user) that runs NativeExe(), or "".
const std::string& Emulator();
// Where the native program reads its profile.
const fs::path& NativeProfileDir();
const std::string& WindowsExe();
// Wine's loader, for WindowsExe().
const std::string& WineLoader();
// The test program's own directory for sandboxes and the Wine prefix.
const fs::path& Work();
// Whether the check companion runs before the program to compare with it.
// Off when only the program's own system calls are to be seen (the release
// test's proof of the service unit's filter under qemu, whose logs do not
// say which program made them).
bool CompareWithCheck();

}  // namespace e2e
