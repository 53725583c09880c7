# Cross build for 64-bit Windows with Debian's MinGW-w64, posix thread model (std::thread,
# std::mutex). The libraries Windows lacks come from the prefix scripts/compilar-windows fills
# outside the checkout: QUILLORA_PREFIJO_WINDOWS in the environment, else the cache's "actual".
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLORA_TRIPLETE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUILLORA_TRIPLETE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLORA_TRIPLETE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLORA_TRIPLETE}-windres)
set(CMAKE_AR ${QUILLORA_TRIPLETE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILLORA_TRIPLETE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_STRIP ${QUILLORA_TRIPLETE}-strip CACHE FILEPATH "")

if(DEFINED ENV{QUILLORA_PREFIJO_WINDOWS})
  set(QUILLORA_PREFIJO_WINDOWS $ENV{QUILLORA_PREFIJO_WINDOWS})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(QUILLORA_PREFIJO_WINDOWS $ENV{XDG_CACHE_HOME}/quillora/windows/actual)
else()
  set(QUILLORA_PREFIJO_WINDOWS $ENV{HOME}/.cache/quillora/windows/actual)
endif()
get_filename_component(QUILLORA_PREFIJO_WINDOWS ${QUILLORA_PREFIJO_WINDOWS} REALPATH)

set(CMAKE_FIND_ROOT_PATH ${QUILLORA_PREFIJO_WINDOWS} /usr/${QUILLORA_TRIPLETE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only the Windows prefixes, and the static flags of each library.
set(ENV{PKG_CONFIG_LIBDIR} "${QUILLORA_PREFIJO_WINDOWS}/lib/pkgconfig:/usr/${QUILLORA_TRIPLETE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Windows 10 and later; no DLL of ours or of the compiler beside the programs.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
