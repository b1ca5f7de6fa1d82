# Builds programs against KVAL as a separate project would and runs them. Each program
# must print the image's line count. MODE=cmake: a project using find_package(KVAL CONFIG)
# on an install in a scratch prefix, and a C-only project doing the same; MODE=pkgconfig:
# plain compiler calls (the C one by the C compiler) with the flags of
# `pkg-config --cflags --libs kval`; MODE=subdirectory: a project that adds the sources
# with add_subdirectory(), with the test suites on (configure only: they are built here
# already) and off.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
if(NOT MODE STREQUAL "subdirectory")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed")
  endif()
  # The programs are installed with their manual pages, where man finds them.
  foreach(installed bin/KVAL_report bin/kval share/man/man1/KVAL_report.1 share/man/man1/kval.1)
    if(NOT EXISTS ${prefix}/${installed})
      message(FATAL_ERROR "install put no ${installed} into the prefix")
    endif()
  endforeach()
endif()
set(sanitize_flags "${SANITIZE_FLAGS}")  # those the library was built with, or none
set(flags "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
if(sanitize_flags)
  list(APPEND flags "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
endif()

# Configures and builds a consumer project (the given targets, or all).
function(build_project source binary)
  cmake_parse_arguments(PROJECT "" "" "OPTIONS;TARGETS" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${binary} -G Ninja -DSNIPPETS_DIR=${SNIPPETS_DIR}
    ${flags} ${PROJECT_OPTIONS} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configure of ${source} failed")
  endif()
  set(targets "")
  if(PROJECT_TARGETS)
    set(targets --target ${PROJECT_TARGETS})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${binary} ${targets} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build of ${source} failed")
  endif()
endfunction()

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
  build_project(${CONSUMER_DIR}/project ${WORK_DIR}/build OPTIONS -DCMAKE_PREFIX_PATH=${prefix})
  build_project(${CONSUMER_DIR}/c_project ${WORK_DIR}/build-c OPTIONS -DCMAKE_PREFIX_PATH=${prefix})
  # The package's version file refuses a newer major version than the one installed.
  math(EXPR next_major "${MAJOR} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR}/project -B ${WORK_DIR}/build-next
    -DCMAKE_PREFIX_PATH=${prefix} -DSNIPPETS_DIR=${SNIPPETS_DIR} -DKVAL_WANTED=${next_major}.0
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    message(FATAL_ERROR "find_package(KVAL ${next_major}.0) accepted version ${VERSION}")
  endif()
  check_run(${WORK_DIR}/build/consumer)
  check_lines(${WORK_DIR}/build/image_sizes)
  check_lines(${WORK_DIR}/build/read_in_c)
  check_lines(${WORK_DIR}/build-c/read_in_c)
elseif(MODE STREQUAL "pkgconfig")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  # No --static: the C program links against the static libraries all the same.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    ${PKG_CONFIG} --cflags --libs kval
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
  execute_process(COMMAND ${CXX_COMPILER} -std=c++17 ${sanitize_flags} ${SNIPPETS_DIR}/image_sizes.cpp
    -o ${WORK_DIR}/bin/image_sizes ${kval_flags} ${run_path} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build of the C++ program failed")
  endif()
  execute_process(COMMAND ${C_COMPILER} -std=c99 -pedantic-errors ${sanitize_flags} ${SNIPPETS_DIR}/read_in_c.c
    -o ${WORK_DIR}/bin/read_in_c ${kval_flags} ${run_path} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build of the C program failed")
  endif()
  check_lines(${WORK_DIR}/bin/image_sizes)
  check_lines(${WORK_DIR}/bin/read_in_c)
elseif(MODE STREQUAL "subdirectory")
  set(options -DKVAL_SOURCE_DIR=${SOURCE_DIR} -DBUILD_SHARED_LIBS=${SHARED} -DKVAL_SHARED_DIR=${SHARED_DIR})
  build_project(${CONSUMER_DIR}/subdirectory ${WORK_DIR}/tests-on OPTIONS ${options} -DKVAL_BUILD_TESTS=ON
    TARGETS image_sizes read_in_c)
  build_project(${CONSUMER_DIR}/subdirectory ${WORK_DIR}/tests-off OPTIONS ${options})
  foreach(build tests-on tests-off)
    check_lines(${WORK_DIR}/${build}/image_sizes)
    check_lines(${WORK_DIR}/${build}/read_in_c)
  endforeach()
else()
  message(FATAL_ERROR "MODE must be cmake, pkgconfig or subdirectory")
endif()
