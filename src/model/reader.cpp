// Reading R lists: element lookup by exact name.
#include "vor.h"

#include <cstring>

namespace vor {

SEXP find_element(const Rcpp::List& list, const char* key) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) return R_NilValue;
  const R_xlen_t size = Rf_xlength(list);
  for (R_xlen_t i = 0; i < size; ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), key) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

}  // namespace vor
