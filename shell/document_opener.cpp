/*
 * Passes a document's path to the installed hook or, without one, to xdg-open. True from the
 * desktop route means the viewer was started, not that the document was shown.
 */
#include "shell/document_opener.h"

#include "platform/context.h"
#include "shell/companion_programs.h"

namespace dh {

namespace {

// A local static is built on first use, so the hook exists however early it is set.
DocumentOpenHook& Hook() {
  static DocumentOpenHook hook;
  return hook;
}

}  // namespace

bool SpawnViewer(const std::string& program, const std::string& path) {
  return SpawnProgram(program, {program, path}, std::string(), {}, true);
}

bool OpenDocument(const std::string& path) {
  if (Hook()) return Hook()(path);
  if (SpawnViewer("xdg-open", path)) return true;
  Ctx().Report(ReportLevel::Warning, "The document " + path + " could not be opened: xdg-open could not be started.");
  return false;
}

DocumentOpenHook SetDocumentOpenHook(DocumentOpenHook hook) {
  DocumentOpenHook old = std::move(Hook());
  // The move leaves the old hook in an unspecified state, so it is assigned at once.
  Hook() = std::move(hook);
  return old;
}

}  // namespace dh
