#pragma once
// The small vocabulary of the system's own interfaces: window handles and
// messages, error numbers. Plain integers; nothing here touches the system.

#include <cstdint>

using HWND = uint32_t;  // 0 means none; fits in 31 bits
using UINT = uint32_t;
// Pointer-sized inside the process, so a message can carry an object; between
// processes only the low 32 bits travel (lParam sign-extended).
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD = uint32_t;
using LONG = int32_t;

constexpr UINT WM_TIMECHANGE = 30;
constexpr UINT WM_USER = 1024;

// Error numbers as operators and the log know them.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_SHARING_VIOLATION = 32;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_CANTWRITE = 1013;
