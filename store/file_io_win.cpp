// Files on Windows: handles from the wide calls. Share modes say who else may have a file open
// while it is open here, and handles are not inherited by programs started later. Another
// program that holds a file for a moment (a virus scanner, an indexer, a reader of the result
// file) makes a call fail with a sharing violation: such calls are tried again for up to a
// second before the failure counts.
#include <windows.h>

#include <algorithm>

#include "store/file_io.h"
#include "store/wide_path.h"
#include "text/wide_text.h"

namespace picvault {

namespace {

thread_local DWORD last_error = 0;

template <typename T>
T Failed(T result) {
  last_error = GetLastError();
  return result;
}

HANDLE H(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// What another program holding the file for a moment looks like; `renaming` adds the refusal
// a rename or removal meets while a reader has the file open without letting it go.
bool Passing(DWORD error, bool renaming) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (renaming && error == ERROR_ACCESS_DENIED);
}

template <typename Call>
auto Retrying(bool renaming, Call call) {
  for (int attempt = 0;; ++attempt) {
    auto result = call();
    if (result || attempt == 50 || !Passing(GetLastError(), renaming)) return result;
    Sleep(20);
  }
}

struct Opened {
  HANDLE handle;
  explicit operator bool() const { return handle != INVALID_HANDLE_VALUE; }
};

std::intptr_t Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
  const std::wstring wide = WidePath(path);
  const Opened opened = Retrying(false, [&] {
    return Opened{CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | flags, nullptr)};
  });
  if (!opened) last_error = GetLastError();
  return reinterpret_cast<std::intptr_t>(opened.handle);
}

DWORD ShareMode(Sharing sharing) {
  return sharing == Sharing::kReaders ? FILE_SHARE_READ : 0;
}

// A file open to read lets others read it, not write it (the page file's mode, and every
// other read's).
constexpr DWORD kShareToRead = FILE_SHARE_READ;

}  // namespace

std::wstring WidePath(std::string_view path) {
  std::wstring wide = Wide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return wide;
  full.resize(n);
  // CreateDirectoryW stops 12 characters short of the limit, for the names it will hold.
  if (full.size() < MAX_PATH - 12) return wide;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int LastFileError() {
  return static_cast<int>(last_error);
}

void NoteFileError(int error_number) {
  last_error = static_cast<DWORD>(error_number);
}

std::string SystemErrorText(int error_number) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "Windows error " + std::to_string(error_number);
  std::string said = Narrow(std::wstring_view(text, n));
  LocalFree(text);
  // The system's sentences end in a full stop and a line end; the texts around them do not.
  while (!said.empty() &&
         (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.')) {
    said.pop_back();
  }
  return said;
}

bool IsNoSuchFile(int error_number) {
  return error_number == ERROR_FILE_NOT_FOUND || error_number == ERROR_PATH_NOT_FOUND;
}

bool IsAlreadyThere(int error_number) {
  return error_number == ERROR_FILE_EXISTS || error_number == ERROR_ALREADY_EXISTS;
}

bool ReopensForEachPiece() {
  return true;
}

File File::OpenToRead(const std::string& path) {
  return File(Open(path, GENERIC_READ, kShareToRead, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
}

File File::OpenToAppend(const std::string& path, bool create, Sharing sharing) {
  File file(Open(path, GENERIC_READ | GENERIC_WRITE, ShareMode(sharing),
                 create ? OPEN_ALWAYS : OPEN_EXISTING, 0));
  file.append_ = true;
  return file;
}

File File::OpenToWrite(const std::string& path, Sharing sharing) {
  // A symbolic link is opened as itself, and then refused, rather than followed.
  File file(Open(path, GENERIC_READ | GENERIC_WRITE, ShareMode(sharing), OPEN_ALWAYS,
                 FILE_FLAG_OPEN_REPARSE_POINT));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (file &&
      GetFileInformationByHandleEx(H(file.handle_), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    file.Close();
    last_error = ERROR_CANT_ACCESS_FILE;
  }
  return file;
}

File File::CreateNew(const std::string& path) {
  return File(Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0));
}

std::optional<std::int64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(H(handle_), &size)) return Failed(std::optional<std::int64_t>());
  return size.QuadPart;
}

std::int64_t File::Read(char* buffer, std::size_t size) {
  DWORD n = 0;
  const auto asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(H(handle_), buffer, asked, &n, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return Failed(std::int64_t{-1});
  }
  return n;
}

bool File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    // An offset of all ones writes at the file's end, wherever that is then.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(H(handle_), data.data(), chunk, &n, append_ ? &at_end : nullptr)) {
      return Failed(false);
    }
    data.remove_prefix(n);
  }
  return true;
}

bool File::WriteAt(std::string_view data, std::int64_t offset) {
  for (std::size_t done = 0; done < data.size();) {
    const auto at = static_cast<std::uint64_t>(offset) + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    if (!WriteFile(H(handle_), data.data() + done, chunk, &n, &where)) return Failed(false);
    done += n;
  }
  return true;
}

bool File::Seek(std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN) || Failed(false);
}

bool File::Truncate(std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &end, sizeof end) ||
         Failed(false);
}

bool File::Sync() {
  return FlushFileBuffers(H(handle_)) || Failed(false);
}

bool File::Close() {
  if (handle_ == kClosed) return true;
  return CloseHandle(H(release())) || Failed(false);
}

namespace {

bool IdentityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

bool File::IsAt(const std::string& path) const {
  const HANDLE on_path = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (on_path == INVALID_HANDLE_VALUE) return Failed(false);
  BY_HANDLE_FILE_INFORMATION held{}, found{};
  const bool same = IdentityOf(H(handle_), held) && IdentityOf(on_path, found) &&
                    held.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
                    held.nFileIndexHigh == found.nFileIndexHigh &&
                    held.nFileIndexLow == found.nFileIndexLow;
  CloseHandle(on_path);
  return same;
}

namespace {

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
         Failed(false);
}

}  // namespace

bool FileExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FileFacts> FactsOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!Attributes(path, data)) return std::nullopt;
  // File times count 100 ns from 1601.
  const std::int64_t written =
      (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
       data.ftLastWriteTime.dwLowDateTime) -
      116444736000000000LL;
  return FileFacts{
      static_cast<std::int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow, written * 100,
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0};
}

bool RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  return Retrying(true, [&] { return DeleteFileW(wide.c_str()) != 0; }) || Failed(false);
}

bool RenameOver(const std::string& from, const std::string& to) {
  const std::wstring source = WidePath(from), target = WidePath(to);
  return Retrying(true,
                  [&] {
                    return MoveFileExW(source.c_str(), target.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
                  }) ||
         Failed(false);
}

bool RenameToNew(const std::string& from, const std::string& to) {
  const std::wstring source = WidePath(from), target = WidePath(to);
  return Retrying(true,
                  [&] {
                    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
                  }) ||
         Failed(false);
}

bool TruncateAt(const std::string& path, std::int64_t size) {
  File file = File::FromNative(
      Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
  return file && file.Truncate(size) && file.Close();
}

}  // namespace picvault
