# Board tables compiled with iasl (IASL: the iasl program) into
# ${CMAKE_BINARY_DIR}/boards/<board>/<name>.aml; the host build's
# board_tables target depends on each where it exists.

# dxesim_compile_asl(<name> <file.asl> [BOARD <board>]): compiles one table.
function(dxesim_compile_asl name source)
  cmake_parse_arguments(A "" "BOARD" "" ${ARGN})
  if(NOT A_BOARD)
    set(A_BOARD default)
  endif()
  if(TARGET board_${A_BOARD}_${name})
    return()  # already compiled from the folder scan
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/boards/${A_BOARD})
  set(out ${out_dir}/${name}.aml)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    # -we: iasl warnings fail the build like compiler warnings
    COMMAND sh -c "'${IASL}' -we -p '${out_dir}/${name}' '${source}' > '${out_dir}/${name}.log' 2>&1 || { cat '${out_dir}/${name}.log'; exit 1; }"
    DEPENDS ${source}
    COMMENT "iasl ${A_BOARD}/${name}"
    VERBATIM)
  add_custom_target(board_${A_BOARD}_${name} DEPENDS ${out})
  if(TARGET board_tables)
    add_dependencies(board_tables board_${A_BOARD}_${name})
  endif()
endfunction()

