// The Win32 scalar types, handles and result codes that every layer's
// declarations are written in. Our own declarations, sized for LP64 Linux.
#pragma once

#include <cstdint>

// BOOL is a 32-bit integer and not bool, so any nonzero value means true; compare with FALSE,
// since a test against TRUE misses values such as 2.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
// long has 64 bits under LP64, so LONG is built on int32_t to keep the four-byte size that Windows
// code and structures such as RECT expect.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef float FLOAT;
typedef char CHAR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
// Pointer-sized message parameters and results, as on 64-bit Windows.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;
typedef int32_t HRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define CALLBACK

// Opaque handles: each its own incomplete type, so they do not mix.
#define VORLIX_DECLARE_HANDLE(name)                                                                \
    struct name##__;                                                                               \
    typedef struct name##__* name
VORLIX_DECLARE_HANDLE(HWND);
VORLIX_DECLARE_HANDLE(HINSTANCE);
VORLIX_DECLARE_HANDLE(HICON);
VORLIX_DECLARE_HANDLE(HCURSOR);
VORLIX_DECLARE_HANDLE(HBRUSH);
VORLIX_DECLARE_HANDLE(HMENU);
VORLIX_DECLARE_HANDLE(HMONITOR);
typedef HINSTANCE HMODULE;
typedef void* HANDLE;

struct RECT
{
    LONG left, top, right, bottom;
};
struct POINT
{
    LONG x, y;
};

struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef const GUID& REFGUID;
typedef const GUID& REFIID;

// Compares the raw bytes. The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them,
// so no undefined byte can make equal values differ; a new field must keep that so.
inline bool operator==(const GUID& a, const GUID& b)
{
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
    for (unsigned i = 0; i < sizeof(GUID); ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

// The sign bit alone decides: S_FALSE is 1 and counts as success, while 0x80004005 turns negative
// as a 32-bit HRESULT and counts as failure.
#define SUCCEEDED(hr) (HRESULT(hr) >= 0)
#define FAILED(hr) (HRESULT(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);

constexpr DWORD INFINITE = 0xFFFFFFFFu;
