#pragma once

#include <string>
#include <string_view>

namespace velloq::server::DisplayName {

// The name as it may be shown or offered as a file name: control characters (C0, DEL,
// C1), bidirectional overrides, embeddings, isolates and marks, line and paragraph
// separators, characters that show nothing (zero-width spaces and joiners, the byte-order
// mark, the soft hyphen, invisible operators, variation selectors, Hangul fillers, tags)
// and broken UTF-8 become `replacement`. A sender could otherwise make
// "invoice[RLO]fdp.exe" read as "invoiceexe.pdf". The stored name is left as sent.
std::string of(std::string_view name, std::string_view replacement);

} // namespace velloq::server::DisplayName
