# Installs the build into a scratch prefix, then builds programs against that install
# and runs them: with MODE=cmake a separate project that finds it with
# find_package(KVAL CONFIG), with MODE=pkgconfig plain compiler calls with the flags of
# `pkg-config --cflags --libs kval`. Each program must print the image's line count.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(prefix ${WORK_DIR}/prefix)
set(sanitize_flags "${SANITIZE_FLAGS}")  # those the library was built with, or none

function(check_run program)
  execute_process(COMMAND ${program} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  message(STATUS "${program}: ${output}${errors}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} failed with ${status}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(check_lines program)
  check_run(${program} ${LABEL})
  if(NOT output MATCHES "1024")
    message(FATAL_ERROR "${program} did not print the image's LINES")
  endif()
endfunction()

if(MODE STREQUAL "cmake")
  set(flags "")
  if(sanitize_flags)
    set(flags "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR}/project -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DSNIPPETS_DIR=${SNIPPETS_DIR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${flags}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configure of the consumer failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build of the consumer failed")
  endif()
  # The package's version file refuses a newer major version than the one installed.
  math(EXPR next_major "${MAJOR} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR}/project -B ${WORK_DIR}/build-next
    -DCMAKE_PREFIX_PATH=${prefix} -DSNIPPETS_DIR=${SNIPPETS_DIR} -DKVAL_WANTED=${next_major}.0
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    message(FATAL_ERROR "find_package(KVAL ${next_major}.0) accepted version ${VERSION}")
  endif()
  check_run(${WORK_DIR}/build/consumer)
  check_lines(${WORK_DIR}/build/image_lines)
  check_lines(${WORK_DIR}/build/read_in_c)
elseif(MODE STREQUAL "pkgconfig")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(static_flag "")
  if(NOT SHARED)
    # A C program linked with the static libraries also needs the C++ runtime.
    set(static_flag --static)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    ${PKG_CONFIG} --cflags --libs ${static_flag} kval
    RESULT_VARIABLE status OUTPUT_VARIABLE kval_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know kval")
  endif()
  message(STATUS "pkg-config --cflags --libs kval: ${kval_flags}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    ${PKG_CONFIG} --modversion kval OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "kval.pc says version ${pc_version}, not ${VERSION}")
  endif()
  separate_arguments(kval_flags UNIX_COMMAND "${kval_flags}")
  set(run_path "")
  if(SHARED)
    set(run_path -Wl,-rpath,${prefix}/lib)
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/bin)
  execute_process(COMMAND ${CXX_COMPILER} -std=c++17 ${sanitize_flags} ${SNIPPETS_DIR}/image_lines.cpp
    -o ${WORK_DIR}/bin/image_lines ${kval_flags} ${run_path} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build of the C++ program failed")
  endif()
  execute_process(COMMAND ${C_COMPILER} -std=c99 -pedantic-errors ${sanitize_flags} ${SNIPPETS_DIR}/read_in_c.c
    -o ${WORK_DIR}/bin/read_in_c ${kval_flags} ${run_path} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build of the C program failed")
  endif()
  check_lines(${WORK_DIR}/bin/image_lines)
  check_lines(${WORK_DIR}/bin/read_in_c)
else()
  message(FATAL_ERROR "MODE must be cmake or pkgconfig")
endif()
