// Record and word-file texts are Windows-1252 bytes; the toolkit wants Unicode. This table
// never fails: the five bytes Windows-1252 leaves undefined map to the control characters of
// the same value, as Windows itself maps them (wxCSConv would empty the whole text).
#pragma once

#include <wx/string.h>

#include <string>

namespace dh {

wxString FromCp1252(const std::string& bytes);
// The way back; characters outside Windows-1252 become '?'.
std::string ToCp1252(const wxString& text);

}  // namespace dh
