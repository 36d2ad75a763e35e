// Paths on Windows: "\" and "/" both separate, a path may start with a drive, a share or the
// "\\?\" prefix, and names reach the system as UTF-16.
#include <windows.h>

#include <cstring>

#include "paths.h"
#include "text.h"

namespace tessalind {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ReFS numbers files with 128 bits, which only FILE_ID_INFO holds; a file system that cannot
// give it still gives the volume serial number and the 64-bit file index.
std::optional<FileIdentity> identity_of(HANDLE file) {
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    FileIdentity identity{id.VolumeSerialNumber, 0, 0};
    std::memcpy(&identity.low, id.FileId.Identifier, sizeof identity.low);
    std::memcpy(&identity.high, id.FileId.Identifier + sizeof identity.low, sizeof identity.high);
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, 0,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

const char PATH_SEPARATOR = '\\';

bool is_separator(char c) { return c == '\\' || c == '/'; }

size_t root_length(const std::string& path) {
  const size_t n = path.size();
  if (n >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // "\\?\" and "\\.\" hand the rest to the system as it is; "\\server\share" is a share.
    if (n >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) return 4;
    return 2;
  }
  if (n >= 2 && is_drive_letter(path[0]) && path[1] == ':')
    return n >= 3 && is_separator(path[2]) ? 3 : 2;
  return n >= 1 && is_separator(path[0]) ? 1 : 0;
}

std::wstring windows_path(const std::string& utf8) {
  std::wstring path = to_utf16(utf8);
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  // Past MAX_PATH the system takes only a whole path after "\\?\", where nothing is resolved.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::filesystem::path file_system_path(const std::string& utf8) { return windows_path(utf8); }

// The C runtime's stat, under std::filesystem's tests, takes no "\\?\" path; this call does.
DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(windows_path(path).c_str());
}

bool is_regular_file(const std::string& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const std::string& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every share mode, so that a file another program has open is still read; backup semantics, so
// that a folder opens too; no access asked, as only the file's attributes are read.
std::optional<FileIdentity> file_identity(const std::string& path) {
  HANDLE file = CreateFileW(windows_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> identity = identity_of(file);
  CloseHandle(file);
  return identity;
}

// The common answers in the program's words, the rare ones in the system's.
std::string unreachable_reason(const std::string& path) {
  // The error is read before anything else can set another.
  const std::wstring wide = windows_path(path);
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return "";
  switch (const DWORD code = GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "not found";
    case ERROR_FILENAME_EXCED_RANGE:
      return "the path is too long";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "too many levels of links";
    default:
      return windows_error_text(code);
  }
}

// The C runtime's folder reading, under std::filesystem's, stops at 260 characters.
bool folder_entries(const std::string& folder, std::vector<std::string>* names,
                    std::string* error) {
  std::wstring pattern = windows_path(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    *error = windows_error_text(GetLastError());
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(to_utf8(name));
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code == ERROR_NO_MORE_FILES) return true;
  *error = windows_error_text(code);
  return false;
}

// CREATE_NEW makes the test and the creation one step, so two runs in one folder can never
// both take a name; it fails on a link of any kind as well, as something is there.
Creation create_new_file(const std::string& path, std::string* error) {
  HANDLE file = CreateFileW(windows_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Creation::Created;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Creation::Exists;
  // A folder of that name answers "access denied" rather than "exists".
  if (code == ERROR_ACCESS_DENIED && attributes_of(path) != INVALID_FILE_ATTRIBUTES)
    return Creation::Exists;
  *error = "cannot create " + path + ": " + windows_error_text(code);
  return Creation::Failed;
}

bool remove_file(const std::string& path, std::string* error) {
  if (DeleteFileW(windows_path(path).c_str())) return true;
  *error = "cannot remove " + path + ": " + windows_error_text(GetLastError());
  return false;
}

}  // namespace tessalind
