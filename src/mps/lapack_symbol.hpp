#pragma once

// Binds a declaration to the linker name of a BLAS or LAPACK routine, e.g.
//   void zgesdd_(...) TELM_LAPACK_SYMBOL(zgesdd_);
// The OpenBLAS build from PyPI (scipy-openblas32) names every routine with a prefix (scipy_zgesdd_),
// given by CMake as TELM_BLAS_SYMBOL_PREFIX, so that it cannot clash with another BLAS loaded in
// the same process.
#ifndef TELM_BLAS_SYMBOL_PREFIX
#define TELM_BLAS_SYMBOL_PREFIX
#endif
#define TELM_LAPACK_STRINGIFY(text) #text
#define TELM_LAPACK_PREFIXED(prefix, name) TELM_LAPACK_STRINGIFY(prefix) #name
#define TELM_LAPACK_SYMBOL(name) __asm__(TELM_LAPACK_PREFIXED(TELM_BLAS_SYMBOL_PREFIX, name))
