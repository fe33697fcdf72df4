/*
 * Gets random bytes from the system generator and keeps files to their owner with one access list,
 * kOwnerOnly. A new file is created with that list already on it, filled, flushed and moved over
 * the target, so the text never sits under the folder's inherited access. An existing file has its
 * list replaced in place. Both ways parse the list's text into a descriptor that LocalFree must
 * release.
 */
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include "platform/platform_error.h"
#include "platform/secret.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

// Full access for the file's owner, nothing inherited from the folder, nobody else.
constexpr const wchar_t* kOwnerOnly = L"D:P(A;;FA;;;OW)";

}  // namespace

bool randomBytes(void* data, std::size_t size) {
  // BCryptGenRandom takes a 32-bit count; without this check the cast below would cut a larger
  // size and leave the end of the buffer unfilled.
  if (size > 0xFFFFFFFFu) return failedCall(ERROR_INVALID_PARAMETER, "random bytes");
  const NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), static_cast<ULONG>(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS is not a Win32 error code, so a general one is kept in its place.
  if (status < 0) return failedCall(static_cast<int>(ERROR_GEN_FAILURE), "random bytes");
  return true;
}

bool writeOwnerOnlyFile(const std::filesystem::path& path, const std::string& text) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1, &descriptor, nullptr))
    return failedCall(static_cast<int>(GetLastError()), "owner-only access list");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring temporary = path.wstring() + L".new";
  DeleteFileW(temporary.c_str());
  // The access list applies only to a file this call creates, hence CREATE_NEW, which fails if the
  // name still exists. Share mode 0 keeps others from opening it during the write.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return failedCall(static_cast<int>(GetLastError()), "create " + pathToUtf8(path) + ".new");
  DWORD wrote = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) && wrote == text.size() &&
                  FlushFileBuffers(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return failedCall(static_cast<int>(error), "write " + pathToUtf8(path) + ".new");
  }
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the target already exists.
  if (!MoveFileExW(temporary.c_str(), path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = GetLastError();
    DeleteFileW(temporary.c_str());
    return failedCall(static_cast<int>(moveError), "rename to " + pathToUtf8(path));
  }
  return true;
}

bool restrictToOwner(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1, &descriptor, nullptr))
    return failedCall(static_cast<int>(GetLastError()), "owner-only access list");
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  // acl points into the descriptor's memory, so the descriptor is freed only after the list has
  // been applied.
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  std::wstring name = path.wstring();
  // The PROTECTED flag stops the folder's inheritable entries from being merged back in. The name
  // is a local copy because the function takes a non-const pointer.
  const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl, nullptr);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) return failedCall(static_cast<int>(result), "owner-only access for " + pathToUtf8(path));
  return true;
}

}  // namespace tarvo
