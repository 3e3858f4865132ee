#pragma once
// Media Foundation and codec-API identifiers for the encoder and its tests
// (Windows build only), from one place.
//
// mingw-w64's headers declare every attribute, media subtype and CODECAPI
// property the encoder uses, and libmfuuid / libstrmiids define them (the
// CODECAPI ones through __uuidof). What they lack is declared here: the
// interface identifier of ICodecAPI for __uuidof (strmif.h has IID_ICodecAPI
// but no __CRT_UUID_DECL), which ComPtr::As and IID_PPV_ARGS need.

#ifndef _WIN32
#error "mf_guids.hpp is for the Windows build"
#endif

#include <windows.h>

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda)

namespace slatewing::capture::mf {

// MFStartup's version for the Windows 7 API level (MF_VERSION with the
// Windows 7 SDK version), whatever _WIN32_WINNT the build uses.
inline constexpr ULONG kMfVersion = 0x00020070;

}  // namespace slatewing::capture::mf
