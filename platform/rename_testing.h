// Tests: a look into RenameNoReplace (platform/file.h) where the file system has no rename
// that never replaces and a hard link is made, then the old name taken away.
#pragma once

namespace dh {

// Called once the link is made and before the old name goes (a kill there); nullptr for none.
using RenameStepFunction = void (*)();
void SetRenameLinkedForTesting(RenameStepFunction f);

}  // namespace dh
