// The mark on Windows: LockFileEx on the handle the claim opened, which lives until that handle
// is closed. Windows locks are binding on reads and writes through other handles, which is why
// the locked byte lies where no file of ours reaches.
#include <windows.h>

#include "output_lock.h"
#include "paths-win32.h"
#include "paths.h"

namespace tessalind {
namespace {

OVERLAPPED at_mark() {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(OUTPUT_LOCK_OFFSET & 0xFFFFFFFF);
  where.OffsetHigh = static_cast<DWORD>(OUTPUT_LOCK_OFFSET >> 32);
  return where;
}

}  // namespace

// It waits rather than fail: on a file just created the only other locks are another run's
// questions, each let go at once, and failing would leave the file unmarked for good.
bool lock_output(FileHandle file) {
  OVERLAPPED where = at_mark();
  return LockFileEx(reinterpret_cast<HANDLE>(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where);
}

// Windows has no way to ask without locking: a shared lock is taken and let go at once. It meets
// only the writer's exclusive one, so two runs asking at the same moment never see each other.
// Every share mode, so that the writer's own opens, and its removal of a failed output, go on.
bool is_being_written(const std::string& path) {
  HANDLE file = CreateFileW(windows_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED where = at_mark();
  const bool free = LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where);
  const bool held = !free && GetLastError() == ERROR_LOCK_VIOLATION;
  if (free) {
    OVERLAPPED again = at_mark();
    UnlockFileEx(file, 0, 1, 0, &again);
  }
  CloseHandle(file);
  return held;
}

}  // namespace tessalind
