# Flags every driver source is compiled with, on both targets: freestanding
# C++ with no exceptions, no RTTI and no static constructors.
set(DXESIM_DRIVER_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -Wall -Wextra -Werror -Wglobal-constructors -Wexit-time-destructors)
if(DXESIM_FIRMWARE)
  # -mgeneral-regs-only: a UEFI core need not enable SSE (CR4.OSFXSR) nor
  # leave the x87/SSE state in any shape before it calls a driver, so the
  # images use no floating-point or vector register at all. Not for the host
  # images: an EFIAPI function must hand xmm6-15 back as it found them, and
  # with the flag clang no longer saves them around the calls a host image
  # makes in the host's own convention (the C library's memcpy and memset,
  # the seam, the sanitizer runtimes), which may change them.
  list(APPEND DXESIM_DRIVER_FLAGS -mno-red-zone -fno-stack-protector -mno-stack-arg-probe -fshort-wchar
       -mgeneral-regs-only)
  # One section per function and datum, so that the linker drops what no
  # image uses (/opt:ref) and folds identical code (/opt:icf).
  list(APPEND DXESIM_DRIVER_FLAGS -ffunction-sections -fdata-sections)
else()
  # Host images carry unwind tables (.eh_frame) for every function: a reset
  # never returns, and the host ends the boot by throwing through the driver
  # frames that called it (from an entry point, a protocol or a TPL_NOTIFY
  # notification), which needs them even though the drivers are built without
  # exceptions. They are asked for by name: with -ffreestanding clang emits
  # none by default. The host never walks the stack to name a caller: a
  # service names it by its return address alone.
  list(APPEND DXESIM_DRIVER_FLAGS -fPIC -fasynchronous-unwind-tables)
  if(DXESIM_SANITIZE)
    # The function-type and vptr checks need type information, which would
    # give a driver image exported symbols besides its entry point.
    list(APPEND DXESIM_DRIVER_FLAGS -fno-sanitize=function,vptr)
  endif()
endif()

# dxesim_driver_library(<name> SOURCES ...): support code that drivers link
# statically, so each image gets its own copy of what it uses.
function(dxesim_driver_library name)
  cmake_parse_arguments(D "" "" "SOURCES;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${D_SOURCES})
  target_compile_options(${name} PRIVATE ${DXESIM_DRIVER_FLAGS})
  target_include_directories(${name} PUBLIC ${D_INCLUDES})
  if(NOT DXESIM_FIRMWARE)
    target_compile_definitions(${name} PUBLIC DXESIM_HOST=1)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                             POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()

# dxesim_add_driver(<name> SOURCES ... [LIBRARIES ...]): one driver image.
# Firmware target: <name>.efi. Host target: <name>.so, a module whose only
# exported symbol is the entry point.
function(dxesim_add_driver name)
  cmake_parse_arguments(D "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(DXESIM_FIRMWARE)
    add_executable(${name} ${D_SOURCES})
    target_link_options(${name} PRIVATE /subsystem:efi_boot_service_driver /entry:DriverEntry
                        /include:gImageRelocationAnchor /opt:ref /opt:icf)
    set_target_properties(${name} PROPERTIES SUFFIX ".efi")
  else()
    add_library(${name} MODULE ${D_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON
                                             LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL
                        -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/driver-exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/driver-exports.map)
    set_property(GLOBAL APPEND PROPERTY DXESIM_HOST_IMAGES ${name})
    if(TARGET dxesim_images)
      add_dependencies(dxesim_images ${name})
    endif()
  endif()
  target_compile_options(${name} PRIVATE ${DXESIM_DRIVER_FLAGS})
  target_link_libraries(${name} PRIVATE ${D_LIBRARIES} dxe_common)
endfunction()

# dxesim_add_efi_application(<name> SOURCES ... [LIBRARIES ...]): a UEFI
# application image (PE32+, subsystem 10), firmware target only, built with
# the drivers' flags and support layer. Its entry point is DriverEntry too.
function(dxesim_add_efi_application name)
  cmake_parse_arguments(D "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${D_SOURCES})
  target_link_options(${name} PRIVATE /subsystem:efi_application /entry:DriverEntry /include:gImageRelocationAnchor)
  set_target_properties(${name} PROPERTIES SUFFIX ".efi")
  target_compile_options(${name} PRIVATE ${DXESIM_DRIVER_FLAGS})
  target_link_libraries(${name} PRIVATE ${D_LIBRARIES} dxe_common)
endfunction()
