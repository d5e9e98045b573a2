# Eigen and OpenBLAS from the PyPI build requirements (cmeel-eigen, scipy-openblas32), located by
# ${Python_EXECUTABLE}; no system prefix is searched. Defines telm::eigen and telm::openblas.
execute_process(COMMAND "${Python_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/pypi_packages.py"
                OUTPUT_VARIABLE telm_pypi_paths ERROR_VARIABLE telm_pypi_error RESULT_VARIABLE telm_pypi_result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT telm_pypi_result EQUAL 0)
  message(FATAL_ERROR "${Python_EXECUTABLE} cannot locate the build requirements: ${telm_pypi_error}")
endif()
foreach(name EIGEN_INCLUDE_DIR OPENBLAS_LIBRARY OPENBLAS_SYMBOL_PREFIX)
  string(REGEX MATCH "${name}=([^\n]*)" _ "${telm_pypi_paths}")
  set(TELM_${name} "${CMAKE_MATCH_1}")
endforeach()
message(STATUS "Eigen from ${TELM_EIGEN_INCLUDE_DIR}; OpenBLAS from ${TELM_OPENBLAS_LIBRARY}")

# Each isolated build gets its requirements in a new temporary folder. Compiling through a link of
# fixed name inside the build folder keeps the compile commands the same from build to build,
# so ccache can serve one build's objects to the next.
set(telm_pypi_links "${CMAKE_BINARY_DIR}/pypi")
file(MAKE_DIRECTORY "${telm_pypi_links}")
file(REMOVE "${telm_pypi_links}/eigen3")
file(CREATE_LINK "${TELM_EIGEN_INCLUDE_DIR}" "${telm_pypi_links}/eigen3" SYMBOLIC)

add_library(telm::eigen INTERFACE IMPORTED)
target_include_directories(telm::eigen SYSTEM INTERFACE "${telm_pypi_links}/eigen3")

add_library(telm::openblas SHARED IMPORTED)
get_filename_component(telm_openblas_soname "${TELM_OPENBLAS_LIBRARY}" NAME)
set_target_properties(telm::openblas PROPERTIES IMPORTED_LOCATION "${TELM_OPENBLAS_LIBRARY}"
                                                IMPORTED_SONAME "${telm_openblas_soname}")
target_compile_definitions(telm::openblas INTERFACE "TELM_BLAS_SYMBOL_PREFIX=${TELM_OPENBLAS_SYMBOL_PREFIX}")

# An installed module finds OpenBLAS where pip put the runtime requirement scipy-openblas32:
# site-packages/scipy_openblas32/lib, reached from the module's folder inside site-packages
# (`install_dir`, relative to site-packages). A plain `cmake --install` (no wheel) also keeps
# the folder the build linked against.
function(telm_find_openblas_at_run_time target install_dir)
  file(RELATIVE_PATH to_site_packages "/site-packages/${install_dir}" "/site-packages")
  if(to_site_packages)
    string(APPEND to_site_packages "/")
  endif()
  set(rpath "$ORIGIN/${to_site_packages}scipy_openblas32/lib")
  if(NOT SKBUILD)
    get_filename_component(build_dir "${TELM_OPENBLAS_LIBRARY}" DIRECTORY)
    list(APPEND rpath "${build_dir}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()
