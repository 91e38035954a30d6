// What the files of the Windows platform layer share: paths as Win32 takes
// them.
#pragma once

#include <windows.h>

#include <string>

#include "platform/platform.h"

// Whether the process runs under Wine, which ntdll's wine_get_version tells.
bool RunsUnderWine();
// An ANSI string as the system's own wide characters.
std::wstring WideName(const std::string& text);
// Names as NTFS compares them: regardless of case.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);
// The full path of `path` as Win32 resolves it; "" when it cannot.
std::string FullPath(const std::string& path);
// Whether `path` has the \\?\ prefix, under which no name is changed.
bool IsLiteral(const std::string& path);
// The full path of `path` with the \\?\ prefix (\\?\UNC\ for a share);
// `path` itself when it has the prefix, "" when it has no full path.
std::string LiteralFullPath(const std::string& path);
// The last name of `path`, after its last separator.
std::string LastComponent(const std::string& path);
// The directory part with its separator, as a path to open: "." for a bare
// name, where DirectoryOfPath gives "".
std::string DirectoryToOpen(const std::string& path);
// A device name such as NUL, CON, AUX or COM1, also with an extension
// ("aux.tic"), names the device in every directory.
bool NamesADevice(const std::string& path);
// Win32 drops a trailing dot or blank from a name on the way, so that "B.ZIP."
// would find "B.ZIP". "." and ".." are directories, not such names.
bool EndsInDotOrBlank(const std::string& name);
// `name` in `directory`, as a path that names exactly that entry; "" when
// the directory has no full path.
std::string LiteralPathIn(const std::string& directory,
                          const std::string& name);
// The path of the file itself, also when its name is a device name or ends
// in a dot or a blank: with the \\?\ prefix a name is taken as it stands.
std::string LiteralPath(const std::string& path);
// Under Wine a Unix symbolic link to a file looks like the file itself (its
// attributes are the target's, with no reparse point), and opening it opens
// the target. Whether `file`, opened through `path`, is such a target: its
// final path is not `path`'s directory with `path`'s last name. False on
// Windows, where a link is a reparse point and opened as itself.
bool OpenedThroughUnixLink(HANDLE file, const std::string& path);
// The same, opening what stands at `path` to look.
bool IsUnixLink(const std::string& path);
// What stands at `path` (a file, a directory, a link itself), opened to look
// at with `access`, sharing everything.
HANDLE OpenToLookAt(const std::string& path, DWORD access);
// `path` opened to read with `share`, when it is a file on disk without a
// reparse point (a link is opened itself, not followed), with what its
// handle tells in `*info`; INVALID_HANDLE_VALUE, with the error in `*error`
// and what the open met in `*refused` (where given), otherwise.
HANDLE OpenPlainFileOnDisk(const std::string& path, DWORD share,
                           BY_HANDLE_FILE_INFORMATION* info, int* error,
                           TicketRefusal* refused = nullptr);
