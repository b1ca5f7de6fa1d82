// What a file holds that is no PVL label: XML, binary data where a statement should
// begin, or no assignment at all. Told from the library's verdict on the read and the
// first bytes the read took, never by reading again.
#ifndef KVAL_CLI_NO_LABEL_H
#define KVAL_CLI_NO_LABEL_H

#include <string_view>
#include <vector>

#include "label_reading.h"

namespace kval_cli {

// For a front label read into a tree: a file that holds no label has its error alone, in
// place of the findings of the read; a read that stopped at binary data says so in its
// error. A cut read is told as it is. seen: the bytes from the start of the file that
// the read took.
void tell_what_is_no_label(const kval::result &got, std::string_view seen, std::vector<diagnostic> &diagnostics);

}  // namespace kval_cli

#endif
