#pragma once
// What qev-pack refuses to pack as a product configuration or a language table: text that
// is not UTF-8 (the installer would read '?' in place of the bad bytes) or not well-formed
// XML (the installer would stop at start-up).
#include <string>

// Empty when the document may be packed; otherwise why not, as a phrase that completes
// "<file>: the <what> ..." (for example "is not valid UTF-8: byte 0xFF at offset 12").
std::string DocumentFault(const std::string& bytes);
