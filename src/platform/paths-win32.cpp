// Paths on Windows: "\" and "/" both separate, a path may start with a drive, a share or the
// "\\?\" prefix, and names reach the system as UTF-16.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "output_lock.h"
#include "paths-win32.h"
#include "paths.h"
#include "text-win32.h"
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

bool is_verbatim(const std::string& path) { return path.rfind("\\\\?\\", 0) == 0; }

// The names between the separators of the text ("\" alone in a verbatim path), empty ones
// left out.
std::vector<std::string> split_names(const std::string& text, bool verbatim) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !(verbatim ? text[end] == '\\' : is_separator(text[end]))) ++end;
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Adds the parts to the names: "." left out, ".." taking back the name before it, never the
// root, as Win32 resolves them.
void add_names(const std::vector<std::string>& parts, std::vector<std::string>& names) {
  for (const std::string& part : parts) {
    if (part == "..") {
      if (!names.empty()) names.pop_back();
    } else if (part != ".") {
      names.push_back(part);
    }
  }
}

// An absolute path as its root in the "\\?\" form ("\\?\C:\", "\\?\UNC\server\share\") and
// the names below it.
struct Absolute {
  std::string root;
  std::vector<std::string> names;

  bool is_drive(char letter) const {
    return root.size() == 7 && root[5] == ':' &&
           std::tolower(static_cast<unsigned char>(root[4])) ==
               std::tolower(static_cast<unsigned char>(letter));
  }

  // The whole path; a separator that ends `written` ends it too, as in Win32's own form.
  std::string text(const std::string& written) const {
    std::string result = root;
    for (size_t i = 0; i < names.size(); ++i) result += (i == 0 ? "" : "\\") + names[i];
    if (!names.empty() && is_separator(written.back())) result += '\\';
    return result;
  }
};

// The root and names of a path from a drive's root ("C:\"), a share ("\\server\share"), a
// device path ("\\.\C:\") or a verbatim one (the current folder may be one); none for a path
// relative to a current folder.
std::optional<Absolute> absolute_parts(const std::string& path) {
  const size_t root = root_length(path);
  if (root == 3) {
    Absolute absolute{"\\\\?\\" + path.substr(0, 2) + "\\", {}};
    add_names(split_names(path.substr(root), false), absolute.names);
    return absolute;
  }
  const bool share = root == 2 && is_separator(path[0]);
  if (root != 4 && !share) return std::nullopt;
  // After "\\?\" or "\\.\" the volume ("C:", "UNC\server\share", "Volume{…}"); after "\\" the
  // server and the share. ".." never takes them back.
  const std::vector<std::string> parts = split_names(path.substr(root), is_verbatim(path));
  const bool unc = share || (!parts.empty() && to_lower(parts[0]) == "unc");
  const size_t volume = std::min(parts.size(), share ? size_t{2} : unc ? size_t{3} : size_t{1});
  Absolute absolute{share ? "\\\\?\\UNC\\" : "\\\\?\\", {}};
  for (size_t i = 0; i < volume; ++i) absolute.root += parts[i] + "\\";
  add_names(std::vector<std::string>(parts.begin() + volume, parts.end()), absolute.names);
  return absolute;
}

bool is_drive_relative(const std::string& path) { return root_length(path) == 2 && path[1] == ':'; }

std::string current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return to_utf8(folder);
}

std::string environment_variable(const std::string& name) {
  const std::wstring wide = to_utf16(name);
  std::wstring value(GetEnvironmentVariableW(wide.c_str(), nullptr, 0), L'\0');
  if (value.empty()) return "";
  value.resize(
      GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size())));
  return to_utf8(value);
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

// Win32 reads "dir\aux.wav", "CON.wav" or "nul" as a device (GetFullPathNameW itself makes
// "\\.\aux" of them) and drops a name's trailing dots and spaces; only after "\\?\" does the
// file system get the names as written. So the whole path is built here, as text.
std::string verbatim_path(const std::string& path, const std::string& current) {
  if (path.empty() || is_verbatim(path)) return path;
  if (std::optional<Absolute> absolute = absolute_parts(path)) return absolute->text(path);
  const size_t root = root_length(path);
  std::optional<Absolute> start = absolute_parts(current);
  if (is_drive_relative(path) && (!start || !start->is_drive(path[0])))
    start = Absolute{std::string("\\\\?\\") + path[0] + ":\\", {}};
  if (!start) return path;
  if (root == 1) start->names.clear();  // "\x": from the root of the current folder
  add_names(split_names(path.substr(root), false), start->names);
  return start->text(path);
}

std::string verbatim_path(const std::string& path) {
  if (path.empty() || is_verbatim(path) || absolute_parts(path)) return verbatim_path(path, "");
  std::string current = current_folder();
  // Each drive keeps its own current folder, in the hidden variable "=D:".
  const std::optional<Absolute> start = absolute_parts(current);
  if (is_drive_relative(path) && (!start || !start->is_drive(path[0])))
    current = environment_variable(std::string("=") + path[0] + ':');
  return verbatim_path(path, current);
}

std::wstring windows_path(const std::string& utf8) { return to_utf16(verbatim_path(utf8)); }

std::filesystem::path file_system_path(const std::string& utf8) { return windows_path(utf8); }

// NTFS holds such names when another system wrote them, and a listing gives them, but no
// Win32 path reaches them: "a:b.wav" would even name the stream "b.wav" of a file "a".
bool is_usable_name(const std::string& name, std::string* why) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) {
      *why = "Windows does not allow control characters in a name";
      return false;
    }
    if (std::strchr("<>:\"/\\|?*", c) != nullptr) {
      *why = std::string("Windows does not allow the character ") + c + " in a name";
      return false;
    }
  }
  return true;
}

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

std::optional<FileState> file_state(FileHandle file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  FILE_BASIC_INFO times;
  LARGE_INTEGER size;
  const std::optional<FileIdentity> identity = identity_of(handle);
  if (!identity || !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) ||
      !GetFileSizeEx(handle, &size))
    return std::nullopt;
  // 100-nanosecond intervals, Windows' finest.
  return FileState{*identity, static_cast<uint64_t>(size.QuadPart), times.LastWriteTime.QuadPart,
                   times.ChangeTime.QuadPart};
}

namespace {

// Why the path reaches nothing, after the error `code`: the common answers in the program's
// words, the rare ones in the system's.
std::string reason_unreached(DWORD code, const std::string& path) {
  switch (code) {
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
    case ERROR_INVALID_NAME: {
      std::string why;
      if (!is_usable_name(last_component(path), &why)) return why;
      return windows_error_text(code);
    }
    default:
      return windows_error_text(code);
  }
}

}  // namespace

bool is_reachable(const std::string& path, std::string* why) {
  // The error is read before anything else can set another.
  const std::wstring wide = windows_path(path);
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  *why = reason_unreached(GetLastError(), path);
  return false;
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
// both take a name; it fails on a link of any kind as well, as something is there. The handle
// stays open to hold the mark, taken on it straight away, so another run finds the new file
// marked. It is opened to read alone and shares everything: ffmpeg and our own writers open
// the file for writing while it is held (TagLib sharing only reading, which a handle that
// writes would forbid), and the job removes it. A file system without locks leaves the file
// unmarked, as every file was before there were marks, rather than failing the job.
Creation create_new_file(const std::string& path, MadeFile* made, std::string* error) {
  *made = MadeFile{};
  HANDLE file = CreateFileW(windows_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    made->file = reinterpret_cast<FileHandle>(file);
    made->marked = lock_output(made->file);
    made->name = last_component(path);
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

// A failed output is removed through its own handle, reopened for deletion, so that it goes
// wherever its folder has been moved; it is marked for deletion while the mark's handle, which
// shares deletion, is still open, and that closes after. Windows 10 (from 1903, on NTFS) takes
// the name away at once; elsewhere (older systems, Wine) the file is delete-pending until that
// close, and in that moment another run can neither open it nor take it as a source. Closing
// first would leave the unfinished file unmarked for a moment, for another run to take as one.
bool remove_made_file(const MadeFile& made, const std::string& path, std::string* error) {
  HANDLE held = reinterpret_cast<HANDLE>(made.file);
  HANDLE deletable =
      made.file == NO_FILE
          ? INVALID_HANDLE_VALUE
          : ReOpenFile(held, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (deletable == INVALID_HANDLE_VALUE) {
    if (DeleteFileW(windows_path(path).c_str())) return true;
    *error = "cannot remove " + path + ": " + windows_error_text(GetLastError());
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool marked =
      SetFileInformationByHandle(deletable, FileDispositionInfo, &disposition, sizeof disposition);
  const DWORD code = GetLastError();
  CloseHandle(deletable);
  if (marked) return true;
  *error = "cannot remove " + path + ": " + windows_error_text(code);
  return false;
}

bool remove_file(const std::string& path, std::string* error) {
  if (DeleteFileW(windows_path(path).c_str())) return true;
  *error = "cannot remove " + path + ": " + windows_error_text(GetLastError());
  return false;
}

Creation make_folder(const std::string& path, std::string* error) {
  if (CreateDirectoryW(windows_path(path).c_str(), nullptr)) return Creation::Created;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Creation::Exists;
  *error = "cannot make the folder " + path + ": " + windows_error_text(code);
  return Creation::Failed;
}

bool remove_empty_folder(const std::string& path, std::string* error) {
  if (RemoveDirectoryW(windows_path(path).c_str())) return true;
  *error = "cannot remove the folder " + path + ": " + windows_error_text(GetLastError());
  return false;
}

namespace {

// The file opened for its attributes alone, which a file open elsewhere for writing allows.
HANDLE open_attributes(const std::string& path, DWORD access) {
  return CreateFileW(windows_path(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool copy_modification_time(const std::string& from, const std::string& to, std::string* error) {
  FILETIME written{};
  HANDLE source = open_attributes(from, FILE_READ_ATTRIBUTES);
  const bool read =
      source != INVALID_HANDLE_VALUE && GetFileTime(source, nullptr, nullptr, &written);
  if (!read) *error = "cannot read the time of " + from + ": " + windows_error_text(GetLastError());
  if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
  if (!read) return false;
  HANDLE target = open_attributes(to, FILE_WRITE_ATTRIBUTES);
  const bool set =
      target != INVALID_HANDLE_VALUE && SetFileTime(target, nullptr, nullptr, &written);
  if (!set) *error = "cannot set the time of " + to + ": " + windows_error_text(GetLastError());
  if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
  return set;
}

}  // namespace tessalind
