// Opening a document the way the desktop does: the file handed to "xdg-open", started
// without a shell and not waited for. Tests replace the opener to record what was asked.
#pragma once

#include <functional>
#include <string>

namespace dh {

using DocumentOpenHook = std::function<bool(const std::string& path)>;

// Opens the document at path; false when the viewer could not be started.
bool OpenDocument(const std::string& path);

// Replaces the opener (nullptr restores the desktop's); returns the one replaced.
DocumentOpenHook SetDocumentOpenHook(DocumentOpenHook hook);

// Starts program with the path as its one argument, found on the PATH; the children
// started earlier that have ended are reaped. False when it could not be started.
bool SpawnViewer(const std::string& program, const std::string& path);

}  // namespace dh
