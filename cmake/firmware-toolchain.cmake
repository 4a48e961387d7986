# Cross build of the drivers as UEFI boot-service driver images (PE32+,
# x86-64) with clang and lld-link. Nothing from a hosted runtime is linked.
# Each image's subsystem is set by its build rule (cmake/Driver.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows")
# Built for size: -Oz with link-time optimisation (measured smallest of -O2,
# -Os and -Oz, with and without LTO; the README keeps the table).
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Oz -flto")
set(CMAKE_C_FLAGS_RELEASE_INIT "-Oz -flto")
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
set(CMAKE_LINKER lld-link)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_OUTPUT_EXTENSION .obj)
set(CMAKE_CXX_OUTPUT_EXTENSION .obj)
set(CMAKE_STATIC_LIBRARY_PREFIX "")
set(CMAKE_STATIC_LIBRARY_SUFFIX ".lib")
set(CMAKE_EXECUTABLE_SUFFIX ".efi")
set(CMAKE_CXX_LINK_EXECUTABLE
    "lld-link /nologo /machine:x64 /nodefaultlib /dynamicbase <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(DXESIM_FIRMWARE ON CACHE BOOL "Build the firmware target" FORCE)
# Header dependencies: the Generic platform gives clang no depfile flags, so
# without these an image would not be rebuilt when a header it uses changes.
set(CMAKE_C_DEPFILE_FORMAT gcc)
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
